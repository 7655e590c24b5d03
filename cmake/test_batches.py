#!/usr/bin/env python3
"""Writes the CTest script of one GoogleTest program: one CTest entry per source file, which runs
that file's tests in one process, and one entry per test that needs a process of its own.

    test_batches.py PROGRAM OUT OWN_PROCESS SOURCE_DIR BUILD_DIR WORKING_DIRECTORY

OWN_PROCESS is a file of GoogleTest patterns (`Suite.Test`, `Suite.*`), one a line, each of which
must match a test. Starting a sanitized test program costs far more than most tests (it maps and,
at exit, scans hundreds of megabytes of globals), so the others share one process per file.
"""
import collections
import fnmatch
import json
import os
import subprocess
import sys


def bracket(text):
    """A CMake bracket argument holding text as it stands."""
    level = "="
    while f"]{level}]" in text:
        level += "="
    return f"[{level}[{text}]{level}]"


def main():
    program, out, own_list, source_dir, build_dir, workdir = sys.argv[1:]
    listing = out + ".json"
    subprocess.run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)
    with open(listing, encoding="utf-8") as f:
        suites = json.load(f)["testsuites"]
    with open(own_list, encoding="utf-8") as f:
        own_patterns = [line.strip() for line in f if line.strip()]

    # Each test as (file, suite, name), in the order GoogleTest runs them.
    tests = [(t["file"], s["name"], f"{s['name']}.{t['name']}")
             for s in suites for t in s["testsuite"]]
    alone = {name for _, _, name in tests
             if any(fnmatch.fnmatchcase(name, p) for p in own_patterns)}
    # A renamed test would otherwise go back into its file's process without a word.
    unmatched = [p for p in own_patterns
                 if not any(fnmatch.fnmatchcase(name, p) for _, _, name in tests)]
    if unmatched:
        sys.exit(f"{program}: no test matches {', '.join(unmatched)} of {own_list}")
    # A suite is named by `Suite.*` where all its tests share one process.
    batch_of_suite = collections.defaultdict(set)
    batches = {}
    for file, suite, name in tests:
        batch_of_suite[suite].add(name if name in alone else file)
        if name not in alone:
            batches.setdefault(file, []).append((suite, name))

    lines = []

    def add(name, gtest_filter, skippable):
        lines.append(f"add_test({bracket(name)} {bracket(program)} "
                     f"{bracket('--gtest_filter=' + gtest_filter)})")
        properties = f"WORKING_DIRECTORY {bracket(workdir)}"
        # A process of many tests passes when one of them is skipped; only a test alone shows it.
        if skippable:
            properties += " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]"
        lines.append(f"set_tests_properties({bracket(name)} PROPERTIES {properties})")

    def entry(file):
        """The file's path from the source folder, without its extension (`core/json/parse_test`):
        `ctest -R core/json/` picks a package. The compiler may have been given the file relative
        to the build folder."""
        path = os.path.relpath(os.path.join(build_dir, file), source_dir)
        return os.path.splitext(path)[0]

    for file, members in batches.items():
        patterns = []
        for suite, name in members:
            pattern = f"{suite}.*" if batch_of_suite[suite] == {file} else name
            if pattern not in patterns:
                patterns.append(pattern)
        add(entry(file), ":".join(patterns), skippable=False)
    for file, _, name in tests:
        if name in alone:
            add(f"{entry(file)}/{name}", name, skippable=True)

    if not lines:
        sys.exit(f"{program}: no tests listed")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


main()
