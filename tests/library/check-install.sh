#!/bin/sh
# Installs the build into a scratch DESTDIR and checks what a consumer gets:
# the library with its SONAME link, the two headers, the .pc file, the
# exifmux plug-in in GStreamer's plug-in directory and the
# introspection data when it is built; then
# builds and runs a strict-C program with nothing but pkg-config's flags.
# SPDX-License-Identifier: LGPL-2.1-or-later
set -eu
build="$1"
source_dir="$2"
prefix="$3"
libdir="$4"
datadir="$5"
introspection="$6"
# A sanitized library needs its runtime in the consumer too (meson's
# b_sanitize value, "none" for a plain build).
sanitize="${7:-none}"

dest=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$dest"' EXIT

meson install -C "$build" --no-rebuild --quiet --destdir "$dest" >/dev/null

root="$dest$prefix"
lib="$root/$libdir"
for f in "$lib/libvantrel.so.0.0.1" "$root/include/vantrel/exiffactory.h" \
    "$root/include/vantrel/vantreldata.h" "$lib/pkgconfig/vantrel.pc" \
    "$lib/gstreamer-1.0/libgstexifmux.so"; do
  [ -f "$f" ] || { echo "missing after install: ${f#$dest}" >&2; exit 1; }
done
[ "$(readlink "$lib/libvantrel.so.0")" = "libvantrel.so.0.0.1" ] ||
  { echo "libvantrel.so.0 is not a link to libvantrel.so.0.0.1" >&2; exit 1; }
[ -L "$lib/libvantrel.so" ] || { echo "no libvantrel.so development link" >&2; exit 1; }
if [ "$introspection" = gir ]; then
  for f in "$lib/girepository-1.0/Vantrel-0.typelib" "$root/$datadir/gir-1.0/Vantrel-0.gir"; do
    [ -f "$f" ] || { echo "missing after install: ${f#$dest}" >&2; exit 1; }
  done
fi

# The installed .pc names the real prefix; relocate a copy of it into the
# scratch tree, leaving GLib's and GStreamer's .pc files as they are.
mkdir "$dest/pc"
sed "s|^prefix=.*|prefix=$root|" "$lib/pkgconfig/vantrel.pc" > "$dest/pc/vantrel.pc"
export PKG_CONFIG_PATH="$dest/pc"
flags=$(pkg-config --cflags --libs vantrel)
if [ "$sanitize" != none ]; then
  flags="$flags -fsanitize=$sanitize"
fi
${CC:-cc} -std=c99 -Wall -Wextra -Werror -pedantic -o "$dest/consumer" \
  "$source_dir/consumer.c" $flags
LD_LIBRARY_PATH="$lib" "$dest/consumer"
