# docblocks.py: the code blocks of README.md and docs/*.md
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the docs tests share: the pages, their fenced blocks, and which test
runs which block.

Every block carries a language: "text" for output and other things that are
not run, "sh" for commands, "c", "cpp" and "python" for whole programs. A
program's first line is a comment that names its file ("/* tagged.c: ..."),
and the next "sh" block on its page builds or runs it.
"""

import collections
import glob
import os
import re

SOURCE_ROOT = os.environ.get("VANTREL_SOURCE_ROOT",
                             os.path.dirname(os.path.dirname(os.path.dirname(
                                 os.path.abspath(__file__)))))

LANGUAGES = ("text", "sh", "c", "cpp", "python")
PROGRAM_LANGUAGES = ("c", "cpp", "python")

# Pages whose commands and programs the install-readme test (test_install.py)
# runs against an install: the whole of install.md, and the programs built
# against the installed library, each with the block that runs it.
INSTALL_PAGE = "docs/install.md"
AGAINST_INSTALL = [("README.md", "tagged.c"), ("docs/library.md", "app.cpp"),
                   ("docs/python.md", "tagged.py")]
# Of those, the ones that build against an install only (a build tree has no
# <vantrel/...> include directory); the others run against the build tree too.
INSTALL_ONLY = {"tagged.c", "app.cpp"}

Block = collections.namedtuple("Block", "page heading language text index")

FENCE = re.compile(r"^```([^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)
PROGRAM_NAME = re.compile(r"^(?:/\*|//|#) (\S+\.(?:c|cpp|py)):")


def pages():
    """The pages, relative to the source root."""
    found = ["README.md"] + sorted(
        os.path.relpath(p, SOURCE_ROOT) for p in glob.glob(os.path.join(SOURCE_ROOT, "docs", "*.md")))
    return found


def read(page):
    with open(os.path.join(SOURCE_ROOT, page), encoding="utf-8") as f:
        return f.read()


def blocks(page):
    """Every fenced block of @page, in order, with the heading it is under."""
    text = read(page)
    found = []
    for match in FENCE.finditer(text):
        before = text[:match.start()]
        headings = re.findall(r"^#+ (.*)$", before, re.M)
        found.append(Block(page, headings[-1] if headings else "", match.group(1).strip(),
                           match.group(2), len(found)))
    return found


def program_name(block):
    match = PROGRAM_NAME.match(block.text)
    return match.group(1) if match else None


def programs(page):
    """(file name, program block, the block that builds or runs it) of each
    program on @page; the runner is None when no "sh" block follows."""
    found = []
    page_blocks = blocks(page)
    for block in page_blocks:
        if block.language not in PROGRAM_LANGUAGES:
            continue
        name = program_name(block)
        runner = next((b for b in page_blocks[block.index + 1:] if b.language == "sh"), None)
        found.append((name, block, runner))
    return found


def program(page, name):
    """The program block named @name on @page and the block that runs it."""
    for found, block, runner in programs(page):
        if found == name:
            return block, runner
    raise LookupError("%s holds no program %s" % (page, name))
