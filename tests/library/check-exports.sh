#!/bin/sh
# Fails unless the library's dynamic symbol table defines exactly the five
# functions of its interface, and its SONAME is libvantrel.so.0.
# SPDX-License-Identifier: LGPL-2.1-or-later
set -eu
lib="$1"

expected='exif_factory_create
exif_factory_get_type
exif_factory_new
vantrel_data_get_type
vantrel_data_new'

actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the interface:" >&2
  printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/vantrel-expected.$$"
  printf '%s\n' "$actual" | diff -u "${TMPDIR:-/tmp}/vantrel-expected.$$" - >&2 || true
  rm -f "${TMPDIR:-/tmp}/vantrel-expected.$$"
  exit 1
fi

for sym in $(nm -D --defined-only "$lib" | awk '$2 != "T" { print $NF }'); do
  echo "exported symbol $sym is not a function" >&2
  exit 1
done

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != "libvantrel.so.0" ]; then
  echo "SONAME is '$soname', not libvantrel.so.0" >&2
  exit 1
fi
echo "exports: the five interface functions, SONAME $soname"
