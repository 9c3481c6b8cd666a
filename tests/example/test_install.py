#!/usr/bin/python3
# test_install.py: docs/install.md, followed as written in a temporary
# prefix, then the installed program, plug-in, pkg-config file and bindings,
# and the documented programs, used with nothing but what the page tells
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The commands come from the pages themselves, so the test and the text
cannot drift apart. Only two things are changed in them: the prefix and the
build directories go into a temporary directory. Every step runs in an environment
made from scratch (PATH=/usr/bin:/bin and a HOME of its own), as in a new
shell on a fresh machine, so nothing from the build tree can help.
"""

import os
import re
import shlex
import subprocess
import sys
import unittest

import helpers
from helpers import TempDirTestCase

SOURCE_ROOT = os.environ.get("VANTREL_SOURCE_ROOT",
                             os.path.dirname(os.path.dirname(os.path.dirname(
                                 os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "docs"))
import docblocks  # noqa: E402  (found through the path above)

# What each documented program's run block shows when it works.
PROGRAM_OUTPUT = {
    "tagged.c": ["Acme Optics", "Field 7", "firmware 3.1", ": 0042", "48.1371", "11.5761"],
    "app.cpp": ["Acme Optics", "Field 7", "48.1371", "11.5761"],
    "tagged.py": ["Acme Optics", "Field 7", "firmware 3.1", ": 0042", "48.1371", "11.5761"],
}


def section(text, heading):
    """The text under @heading (a whole "## ..." or "### ..." line), up to the
    next heading of the same or a higher level."""
    lines = text.splitlines()
    level = len(heading) - len(heading.lstrip("#"))
    start = next(i for i, line in enumerate(lines) if line.startswith(heading))
    body = []
    for line in lines[start + 1:]:
        if re.match(r"#{1,%d} " % level, line):
            break
        body.append(line)
    return "\n".join(body)


def blocks(text, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.M | re.S)


class Install(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.readme = docblocks.read(docblocks.INSTALL_PAGE)
        self.prefix = os.path.join(self.tmp, "prefix")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.work)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.tmp, "home"),
                    "LANG": "C.UTF-8"}

    def adapt(self, script):
        """@script with our prefix and build directories."""
        script = re.sub(r"^prefix=.*$", "prefix=" + shlex.quote(self.prefix), script, flags=re.M)
        for build in ("build-usr", "build-prefix"):
            script = script.replace(build, shlex.quote(os.path.join(self.tmp, build)))
        return script

    def test_page_holds_only_what_is_run(self):
        """Every command block of the page is one of the four run below."""
        run = [b for b in docblocks.blocks(docblocks.INSTALL_PAGE) if b.language != "text"]
        self.assertEqual([b.language for b in run], ["sh"] * 4)
        self.assertEqual(len(blocks(section(self.readme, "## Into /usr"), "sh")), 1)
        self.assertEqual(len(blocks(section(self.readme, "## Into another prefix"), "sh")), 3)
        for block in run:
            with self.subTest(block=block.index + 1):
                # A minimal system run as root has no sudo.
                self.assertNotRegex(block.text, r"(?m)^[^#]*\bsudo\b")

    def sh(self, script, cwd, timeout=300):
        result = subprocess.run(["/bin/bash", "-euo", "pipefail", "-c", script], cwd=cwd,
                                env=self.env, capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL, check=False)
        self.assertEqual(result.returncode, 0,
                         "%s\n--- stdout\n%s\n--- stderr\n%s" % (script, result.stdout,
                                                                  result.stderr))
        return result

    def test_other_prefix(self):
        steps = blocks(section(self.readme, "## Into another prefix"), "sh")
        self.assertEqual(len(steps), 3, "install, environment, checks")
        install, environment, checks = (self.adapt(step) for step in steps)
        self.sh(install, SOURCE_ROOT)

        # The checks, each in a new shell that has the section's environment.
        shell = environment + "\n"
        result = self.sh(shell + checks, self.work, timeout=120)
        self.assertIn("exifmux", result.stdout)
        self.assertIn("-lvantrel", result.stdout)
        self.assertIn("ExifFactory", result.stdout)
        self.assertIn(self.prefix, result.stdout)  # pkg-config's flags
        files = helpers.snapshot_files(os.path.join(self.work, "snapshots"))
        self.assertEqual(len(files), 3)
        for record in helpers.read_exif(files):
            self.assertEqual(record.get("Make"), helpers.DEFAULT_IDENTITY["Make"])

        # The programs of the pages, built and run the way their pages say,
        # against this install.
        for page, name in docblocks.AGAINST_INSTALL:
            with self.subTest(page=page, program=name):
                program, runner = docblocks.program(page, name)
                with open(os.path.join(self.work, name), "w", encoding="utf-8") as f:
                    f.write(program.text)
                tagged = os.path.join(self.work, "tagged.jpg")
                if os.path.exists(tagged):
                    os.unlink(tagged)
                # The run block, without the lines that point at a build tree.
                run = "\n".join(line for line in runner.text.splitlines()
                                 if not line.startswith("export "))
                output = self.sh(shell + run, self.work, timeout=120).stdout
                for text in PROGRAM_OUTPUT[name]:
                    self.assertIn(text, output)
                record = helpers.read_exif([tagged])[0]
                self.assertEqual(record.get("Make"), "Acme Optics", record.record)
                self.assertAlmostEqual(record.get("GPSLatitude"), 48.1371, 6)

    def test_usr_lands_where_debian_looks(self):
        """--prefix=/usr, installed into a scratch DESTDIR: each part lands in
        the directory the system searches without any setting."""
        steps = blocks(section(self.readme, "## Into /usr"), "sh")
        self.assertEqual(len(steps), 1)
        script = self.adapt(steps[0])
        self.assertEqual(script.count("meson install"), 1)
        dest = os.path.join(self.tmp, "dest")
        # Into a scratch directory, not the system's /usr.
        script = script.replace("meson install", "meson install --destdir " + shlex.quote(dest))
        self.sh(script, SOURCE_ROOT)

        def variable(package, name):
            return subprocess.run(["pkg-config", "--variable=" + name, package], env=self.env,
                                  capture_output=True, text=True, check=True).stdout.strip()

        loader = subprocess.run(["/lib64/ld-linux-x86-64.so.2", "--help"], capture_output=True,
                                text=True, check=False).stdout
        system_dirs = re.findall(r"^\s+(\S+) \(system search path\)$", loader, re.M)
        if not system_dirs:
            self.skipTest("the loader does not list its search path")
        gi = subprocess.run(
            ["/usr/bin/python3", "-c", "import gi; gi.require_version('GIRepository', '2.0'); "
             "from gi.repository import GIRepository; "
             "print('\\n'.join(GIRepository.Repository.get_search_path()))"],
            env=self.env, capture_output=True, text=True, check=False).stdout.split()
        searched = [
            ("libvantrel.so.0", system_dirs),
            ("libgstexifmux.so", [variable("gstreamer-1.0", "pluginsdir")]),
            ("Vantrel-0.typelib", gi),
            ("vantrel.pc", variable("pkg-config", "pc_path").split(":")),
        ]
        installed = set()
        for root, _, names in os.walk(dest):
            installed.update(os.path.join(root, name)[len(dest):] for name in names)
        for name, directories in searched:
            with self.subTest(name):
                found = [path for path in installed if path.endswith("/" + name)]
                self.assertEqual(len(found), 1, sorted(installed))
                self.assertIn(os.path.dirname(found[0]),
                              [os.path.normpath(d) for d in directories])
        self.assertIn("/usr/bin/vantrel-snapshot", installed)


if __name__ == "__main__":
    if not os.path.isfile(os.path.join(SOURCE_ROOT, docblocks.INSTALL_PAGE)):
        raise unittest.SkipTest("no %s at %s" % (docblocks.INSTALL_PAGE, SOURCE_ROOT))
    helpers.main()
