#!/usr/bin/python3
# test_root_access.py: tools/root-access for a user whose sudo asks for a
# password: asked once on a terminal, the ticket kept valid while the script
# runs, a clear stop without a terminal, DEBIAN_FRONTEND passed through
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs as root only: it makes a throw-away user with a password and sudo
rights (useradd, chpasswd, a file in /etc/sudoers.d), drives a small script
that sources tools/root-access as that user, on a terminal of its own (a
pty) and without one, and removes the user and the sudoers file again."""

import fcntl
import os
import secrets
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

SOURCE_ROOT = os.environ.get("VANTREL_SOURCE_ROOT",
                             os.path.join(os.path.dirname(__file__), "..", ".."))
ROOT_ACCESS = os.path.join(SOURCE_ROOT, "tools", "root-access")

# Sources the library as run-tests does, then shows what a later stage gets.
DRIVER = r"""
set -euo pipefail
ROOT_ACCESS_PERIOD=1
. "$1"
trap root_access_stop EXIT
root_access driver "the package stage" "bash driver" || exit 1
echo "KEEPER=$root_access_keeper"
# A later stage, after sudo's own timeout (6 s, set below) would have passed
# without the keeper: still no prompt.
sleep "$2"
sudo -n true || { echo "TICKET=lapsed"; exit 3; }
echo "TICKET=valid"
"${as_root[@]}" sh -c 'echo "AS_ROOT=$(id -u) FRONTEND=$DEBIAN_FRONTEND"'
"""


def tools_missing():
    return [t for t in ("useradd", "userdel", "chpasswd", "sudo", "runuser", "visudo")
            if shutil.which(t) is None]


@unittest.skipUnless(os.geteuid() == 0, "makes a user: runs as root only")
@unittest.skipIf(tools_missing(), "missing: %s" % " ".join(tools_missing()))
class PasswordSudo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = "vtsudo%s" % secrets.token_hex(3)
        cls.password = secrets.token_urlsafe(12)
        cls.tmp = tempfile.mkdtemp(prefix="vantrel-root-access-")
        os.chmod(cls.tmp, 0o755)
        cls.sudoers = "/etc/sudoers.d/zz-%s" % cls.user
        subprocess.run(["useradd", "--no-create-home", "--home-dir", cls.tmp, "--shell",
                        "/bin/bash", cls.user], check=True)
        try:
            subprocess.run(["chpasswd"], input="%s:%s\n" % (cls.user, cls.password), text=True,
                           check=True)
            # Password sudo as a new user has it; a ticket of 6 s, so that
            # the keeper's renewals are what keeps it.
            rule = ("Defaults:%s timestamp_timeout=0.1, passwd_tries=1, !lecture\n"
                    "%s ALL=(ALL) ALL\n" % (cls.user, cls.user))
            staged = os.path.join(cls.tmp, "sudoers")
            with open(staged, "w", encoding="ascii") as f:
                f.write(rule)
            subprocess.run(["visudo", "-c", "-q", "-f", staged], check=True)
            os.chmod(staged, 0o440)
            shutil.move(staged, cls.sudoers)
            for name, text in (("driver", DRIVER), ("root-access", open(ROOT_ACCESS, encoding="utf-8").read())):
                with open(os.path.join(cls.tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if os.path.exists(cls.sudoers):
            os.unlink(cls.sudoers)
        subprocess.run(["userdel", cls.user], check=False)
        cls.forget_tickets()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def forget_tickets(cls):
        for ticket_dir in ("/run/sudo/ts", "/var/run/sudo/ts"):
            path = os.path.join(ticket_dir, cls.user)
            if os.path.exists(path):
                os.unlink(path)

    def setUp(self):
        self.forget_tickets()

    def argv(self, seconds):
        return ["runuser", "-u", self.user, "--", "bash", os.path.join(self.tmp, "driver"),
                os.path.join(self.tmp, "root-access"), str(seconds)]

    def run_on_terminal(self, seconds, password):
        """Runs the driver on a pty of its own, typing @password when sudo
        asks. Returns (exit status, what the terminal showed)."""
        master, slave = os.openpty()

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(self.argv(seconds), stdin=slave, stdout=slave, stderr=slave,
                                   preexec_fn=controlling_terminal, close_fds=True)
        os.close(slave)
        shown = b""
        typed = False
        deadline = time.monotonic() + seconds + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO: the other side is closed
                    break
                if not chunk:
                    break
                shown += chunk
            if not typed and b"password for" in shown:
                os.write(master, password.encode() + b"\n")
                typed = True
        os.close(master)
        return process.wait(timeout=30), shown.decode("utf-8", "replace")

    def keeper_ends(self, shown):
        """Whether the keeper named in @shown is gone soon after its script."""
        line = next(l for l in shown.splitlines() if l.startswith("KEEPER="))
        pid = int(line.split("=", 1)[1])
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        return not os.path.exists("/proc/%d" % pid)

    def test_asks_once_and_keeps_the_ticket(self):
        # Past sudo's timeout of 6 s: 15 s with the ticket renewed every
        # second.
        status, shown = self.run_on_terminal(15, self.password)
        self.assertEqual(status, 0, shown)
        self.assertEqual(shown.count("password for"), 1, shown)
        self.assertIn("asks for your password once, now", shown)
        self.assertIn("TICKET=valid", shown)
        self.assertIn("AS_ROOT=0 FRONTEND=noninteractive", shown)
        self.assertTrue(self.keeper_ends(shown), shown)

    def test_wrong_password(self):
        status, shown = self.run_on_terminal(0, "not-" + self.password)
        self.assertEqual(status, 1, shown)
        self.assertIn("driver: sudo refused; the package stage cannot run", shown)
        self.assertNotIn("KEEPER=", shown)

    def test_no_terminal(self):
        # A session of its own and no terminal: nobody to ask.
        result = subprocess.run(self.argv(0), stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, start_new_session=True, timeout=30, check=False)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("driver: the package stage needs root: sudo asks for a password, and there "
                      "is no terminal to ask on.", result.stderr)
        self.assertIn("\n  bash driver\n", result.stderr)
        self.assertNotIn("KEEPER=", result.stdout)
        self.assertNotIn("password for", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
