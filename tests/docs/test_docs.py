#!/usr/bin/python3
# test_docs.py: every command and program of README.md and docs/, run as the
# pages say
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The blocks run in a scratch copy of the clone (links to the source tree's
entries, with build/ the build tree under test), each in a shell made from
scratch (PATH=/usr/bin:/bin, a HOME of its own) that has the "export" lines of
the blocks before it on its page, as a reader's shell would. A block must
exit 0 and show what its page says it shows. The blocks run against an
install are test_install.py's; the few that are not run here are in EXEMPT,
each with its reason, and are checked otherwise.
"""

import glob
import json
import os
import queue
import re
import signal
import subprocess
import tempfile
import threading
import unittest

import docblocks

BUILD_ROOT = os.environ.get("VANTREL_BUILD_ROOT")

# (page, a line of the block): why it is not run, and what is checked instead:
# it parses as bash, and every script of the tree it names exists and parses.
EXEMPT = {
    ("README.md", "bash tools/run-tests"):
        "builds build/ in the clone (run-example then runs the program that "
        "docs/snapshot.md runs here); run-tests runs every suite, this one among them",
    ("README.md", "bash tools/install-deps && dpkg-buildpackage -b -us -uc"):
        "installs system packages; tools/test-packages (the last stage of run-tests) "
        "builds, installs, uses and purges them",
}

# (page, a line of the block): what its output holds, and the files it leaves
# in the directory it runs in.
CHECKS = {
    ("README.md", "exiftool -n -Make -Model -GPSLatitude -GPSLongitude one.jpg"):
        (["Acme Optics", "Field 7", "48.1371", "11.5761"], ["one.jpg"]),
    ("docs/element.md", "export GST_PLUGIN_PATH_1_0=$PWD/build/plugin"):
        (["geolocation", "capture-time", "max-errors", "Acme Optics", ": 0042", "-33.8568",
          "151.2153", ": 58", "270.5", "2026:03:01 08:30:00", ": 250", "+11:00"], []),
    ("docs/element.md", "/usr/bin/python3 tests/mavlink/sender.py"):
        (["GPS Latitude                    : 48.13", "GPSXY Accuracy                  : 0.8",
          "Pitch                           : 2.865", "Roll                            : 24.649"],
         ["drone-00039.jpg"]),
    ("docs/snapshot.md", "build/examples/vantrel-snapshot --frames 3"):
        (["Acme Optics"], ["shots/snapshot-00000.jpg", "shots/snapshot-00002.jpg"]),
    ("docs/snapshot.md", "build/examples/vantrel-snapshot --frames 2 --output twice"):
        (["1 file(s) written into", "1 of 1 files carry a position"],
         ["twice/snapshot-00000.jpg", "twice/snapshot-00001.jpg", "twice/snapshot-00002.jpg"]),
    ("docs/snapshot.md", "build/examples/vantrel-snapshot --frames 0"):
        (["--frames", "exit status 2"], []),
    ("docs/snapshot.md", "/usr/bin/python3 tests/mavlink/sender.py"):
        (["mavlink: connected to udp://127.0.0.1:14550, waiting for a fix", "mavlink: 3D fix 48.13",
          "  520.000  ", "  2.9  ", "  24.6  ", "4 of 4 files carry a position"],
         ["drone/snapshot-00000.jpg", "drone/snapshot-00003.jpg"]),
    ("docs/python.md", "/usr/bin/python3 tagged.py"):
        (["Acme Optics", "Field 7", "firmware 3.1", ": 0042", "48.1371", "11.5761", ": 90"],
         ["tagged.jpg"]),
    ("docs/python.md", "/usr/bin/python3 examples/vantrel-snapshot.py"):
        ([], ["snapshots-py/snapshot-00000.jpg", "snapshots-py/snapshot-00003.jpg"]),
}

# A block that starts a server which runs until it is signalled: it is started
# in the background, the command it prints is run, then it is stopped.
SERVERS = {("docs/snapshot.md", "/usr/bin/python3 tests/example/fakegpsd.py")}


# Commands that change the system; the blocks holding them are
# test_install.py's (into a scratch prefix) or exempt, never run here.
SYSTEM_CHANGES = re.compile(r"\bmeson install\b|\bninja\b.*\buninstall\b|\bapt-get\b|\bdpkg -i\b|\bldconfig\b")


def key_of(block, table):
    """The key of @table that names @block, or None."""
    lines = block.text.splitlines()
    for page, line in table:
        if page == block.page and any(l.startswith(line) for l in lines):
            return (page, line)
    return None


def script_paths(text):
    return sorted(set(re.findall(r"\b((?:tools|bench)/[\w.-]+)", text)))


class Docs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantrel-docs-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.tmp], check=False)
        self.clone = os.path.join(self.tmp, "clone")
        os.makedirs(self.clone)
        for name in os.listdir(docblocks.SOURCE_ROOT):
            if name != "build" and not name.startswith("."):
                os.symlink(os.path.join(docblocks.SOURCE_ROOT, name),
                           os.path.join(self.clone, name))
        if BUILD_ROOT:
            os.symlink(BUILD_ROOT, os.path.join(self.clone, "build"))
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.tmp, "home"),
                    "LANG": "C.UTF-8"}
        os.makedirs(self.env["HOME"])

    def all_blocks(self):
        return [b for page in docblocks.pages() for b in docblocks.blocks(page)]

    def test_every_block_is_accounted_for(self):
        """Each block has a known language; each program names its file and
        is followed by the block that runs it; each exemption names a block."""
        used = set()
        for block in self.all_blocks():
            where = "%s, under \"%s\", block %d" % (block.page, block.heading, block.index + 1)
            with self.subTest(where):
                self.assertIn(block.language, docblocks.LANGUAGES,
                              "a block needs a language: text for output, sh for commands")
                for table in (EXEMPT, CHECKS, SERVERS):
                    key = key_of(block, table)
                    if key:
                        used.add(key)
        for page in docblocks.pages():
            for name, block, runner in docblocks.programs(page):
                with self.subTest(page=page, program=name):
                    self.assertIsNotNone(name, "a program's first line names its file:\n"
                                         + block.text[:200])
                    self.assertIsNotNone(runner, "no block builds or runs " + name)
                    self.assertIn(name, runner.text)
        self.assertEqual(sorted(set(EXEMPT) | set(CHECKS) | SERVERS), sorted(used),
                         "an entry of this test names no block")
        install_pages = {page for page, _ in docblocks.AGAINST_INSTALL}
        self.assertLessEqual(install_pages, set(docblocks.pages()))

    def test_relative_links_resolve(self):
        for page in docblocks.pages():
            text = docblocks.read(page)
            for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
                with self.subTest(page=page, link=target):
                    path = os.path.join(docblocks.SOURCE_ROOT, os.path.dirname(page), target)
                    self.assertTrue(os.path.exists(path))

    def test_exempt_blocks_parse(self):
        for block in self.all_blocks():
            if key_of(block, EXEMPT) is None:
                continue
            with self.subTest(block.page, block=block.index + 1):
                for text, name in [(block.text, "the block")] + [
                        (docblocks.read(p), p) for p in script_paths(block.text)]:
                    result = subprocess.run(["bash", "-n"], input=text, text=True,
                                            capture_output=True, check=False)
                    self.assertEqual(result.returncode, 0, "%s: %s" % (name, result.stderr))

    def run_page(self, page):
        if not BUILD_ROOT:
            self.skipTest("VANTREL_BUILD_ROOT is not set: run through meson test")
        page_blocks = docblocks.blocks(page)
        skipped = set()
        for name, block, runner in docblocks.programs(page):
            if name in docblocks.INSTALL_ONLY:
                skipped.update((block.index, runner.index))
            else:
                with open(os.path.join(self.clone, name), "w", encoding="utf-8") as f:
                    f.write(block.text)
        exports = []
        ran = 0
        for block in page_blocks:
            if block.language != "sh" or block.index in skipped or key_of(block, EXEMPT):
                continue
            self.assertIsNone(SYSTEM_CHANGES.search(block.text),
                              "%s, block %d changes the system: exempt it, or run it in "
                              "test_install.py" % (page, block.index + 1))
            shell = "".join(line + "\n" for line in exports)
            with self.subTest(page, block=block.index + 1, heading=block.heading):
                if key_of(block, SERVERS):
                    self.run_server(shell, block)
                else:
                    output = self.sh(shell + block.text)
                    expected, files = CHECKS.get(key_of(block, CHECKS), ([], []))
                    for text in expected:
                        self.assertIn(text, output)
                    for name in files:
                        self.assertTrue(os.path.isfile(os.path.join(self.clone, name)), name)
            ran += 1
            exports += [l for l in block.text.splitlines() if l.startswith("export ")]
        return ran

    def sh(self, script, timeout=180):
        result = subprocess.run(["/bin/bash", "-euo", "pipefail", "-c", script], cwd=self.clone,
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=timeout, stdin=subprocess.DEVNULL, check=False)
        self.assertEqual(result.returncode, 0, "%s\n--- output\n%s" % (script, result.stdout))
        return result.stdout

    def run_server(self, shell, block):
        if not os.path.exists("/usr/sbin/gpsd"):
            self.skipTest("no /usr/sbin/gpsd")
        # A session of its own, so that whatever it started can be ended
        # with it if it does not stop by itself.
        server = subprocess.Popen(["/bin/bash", "-euo", "pipefail", "-c", "exec " + block.text.strip()],
                                  cwd=self.clone, env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
                                  start_new_session=True)
        lines = queue.Queue()

        def read():
            for line in server.stdout:
                lines.put(line)
            lines.put(None)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            printed = []
            while not printed or "--gpsd" not in printed[-1]:
                try:
                    line = lines.get(timeout=60)
                except queue.Empty:
                    break
                if line is None:
                    break
                printed.append(line)
            command = printed[-1].strip() if printed else ""
            self.assertIn("--gpsd 127.0.0.1:", command, "".join(printed))
            # The printed command as it stands, with frames enough to outlast
            # gpsd's first report.
            output = self.sh(shell + command + " --frames 12 --rate 4 --output gpsd-shots")
            self.assertIn("gpsd: connected", output)
            # Some frame carries a position gpsd served.
            shots = sorted(glob.glob(os.path.join(self.clone, "gpsd-shots", "*.jpg")))
            self.assertEqual(len(shots), 12)
            exif = subprocess.run(["exiftool", "-j", "-n", "-GPSLatitude"] + shots,
                                  capture_output=True, text=True, check=True)
            self.assertTrue(any("GPSLatitude" in r for r in json.loads(exif.stdout)), exif.stdout)
        finally:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=30)
            finally:
                try:
                    os.killpg(server.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                reader.join(timeout=30)
                if not reader.is_alive():
                    server.stdout.close()
        self.assertEqual(server.returncode, 0)


def add_page_tests():
    """One test per page, so that a failure names the page."""
    for page in docblocks.pages():
        if page == docblocks.INSTALL_PAGE:
            continue  # test_install.py follows it into a scratch prefix
        name = "test_page_" + re.sub(r"\W", "_", page)

        def test(self, page=page):
            self.run_page(page)
        test.__doc__ = "the blocks of " + page
        setattr(Docs, name, test)


add_page_tests()

if __name__ == "__main__":
    unittest.main(verbosity=2)
