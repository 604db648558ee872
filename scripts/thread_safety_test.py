#!/usr/bin/env python3
"""clang's thread-safety analysis over the sources of some folders.

Every source the build compiles below the folders given that sees the
annotations (includes memora/knowledge/mutex.h, itself or through the
project's headers) is parsed by clang++ with the build's own include paths
and defines (read from compile_commands.json), -Wthread-safety made an
error: a member declared GUARDED_BY a mutex and used without it, a REQUIRES
not met, a lock not let go. Only parsed, nothing is written. Prints
"FAIL: <source>" and clang's diagnostics for each source that fails; exit 1
when one does, 2 when the check cannot run (no clang++, no sources).

Usage: thread_safety_test.py COMPILE_COMMANDS ROOT FOLDER...
CLANGXX names another clang++. At most four sources are parsed at once.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ANALYSIS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety",
            "-Wno-unknown-warning-option"]
# g++'s flags that take a value as the next argument and mean nothing here.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}
MAX_JOBS = 4  # clang++ processes at once, beside the other tests
ANNOTATIONS = "memora/knowledge/mutex.h"  # the header every annotated source sees
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SEEN = {}  # file: does it see the annotations


def clang_command(clangxx, entry):
    """The entry's compile command, as a clang++ parse of its source."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [clangxx]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg in DROPPED_WITH_VALUE:
            skip = True
        elif arg not in DROPPED:
            out.append(arg)
    return out + ANALYSIS


def source_path(entry):
    return os.path.realpath(os.path.join(entry["directory"], entry["file"]))


def sees_annotations(root, path, known=SEEN):
    """Does the file include the annotations, itself or through the project's
    headers (named from the root, as every include of the project is)."""
    if path not in known:
        known[path] = False  # while it is read: an include cycle adds nothing
        try:
            with open(path, encoding="utf-8") as f:
                includes = INCLUDE.findall(f.read())
        except OSError:
            includes = []
        known[path] = ANNOTATIONS in includes or any(
            sees_annotations(root, os.path.join(root, name)) for name in includes)
    return known[path]


def parse(clangxx, entry):
    result = subprocess.run(clang_command(clangxx, entry), cwd=entry["directory"],
                            capture_output=True, text=True)
    return result.returncode, result.stderr


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    commands, root, folders = argv[1], os.path.realpath(argv[2]), argv[3:]
    clangxx = os.environ.get("CLANGXX", "clang++")
    if shutil.which(clangxx) is None:
        print(f"thread_safety_test: no {clangxx} (Debian package clang)", file=sys.stderr)
        return 2
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    prefixes = [os.path.join(root, folder.strip("/")) + os.sep for folder in folders]
    chosen = {}
    for entry in entries:
        path = source_path(entry)
        if any(path.startswith(prefix) for prefix in prefixes) and sees_annotations(root, path):
            chosen.setdefault(path, entry)  # a source built twice is parsed once
    if not chosen:
        print(f"thread_safety_test: no sources below {' '.join(folders)} in {commands}",
              file=sys.stderr)
        return 2
    jobs = min(MAX_JOBS, os.cpu_count() or 1)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda path: (path, parse(clangxx, chosen[path])), sorted(chosen))
        for path, (rc, diagnostics) in results:
            if rc != 0:
                failed += 1
                print(f"FAIL: {os.path.relpath(path, root)}")
                print(diagnostics, end="")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
