#!/usr/bin/env python3
"""The thread-safety check on a small tree of its own: a member read without
the mutex it is guarded by is named, the same read under the lock is not.

The fixture's sources are parsed with the build flags of a real engine
source, so they see the engine's headers as the check's own sources do.

Usage: thread_safety_fixture_test.py CHECK COMPILE_COMMANDS
"""
import json
import os
import subprocess
import sys
import tempfile

REFERENCE = "memora/knowledge/fileops.cpp"  # whose build flags the fixture takes

COUNTER = """#include "memora/knowledge/mutex.h"

class CCounter {
public:
    int Get() %s
private:
    CMutex m_mutex;
    int m_nCount GUARDED_BY(m_mutex) = 0;
};
"""
SOURCES = {
    "unguarded.cpp": COUNTER % "{ return m_nCount; }",
    "guarded.cpp": COUNTER % "{\n        CMutexLock lock(m_mutex);\n        return m_nCount;\n    }",
}
EXPECTED_FAIL = "FAIL: memora/knowledge/unguarded.cpp"
EXPECTED_DIAGNOSTIC = "reading variable 'm_nCount' requires holding mutex 'm_mutex'"


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    check, commands = argv[1], argv[2]
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    reference = next(e for e in entries
                     if os.path.realpath(os.path.join(e["directory"], e["file"]))
                     .endswith("/" + REFERENCE))
    with tempfile.TemporaryDirectory() as tree:
        folder = os.path.join(tree, "memora", "knowledge")
        os.makedirs(folder)
        fixture = []
        for name, text in SOURCES.items():
            path = os.path.join(folder, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            entry = dict(reference, file=path)
            entry.pop("output", None)
            if "command" in entry:
                entry["command"] = entry["command"].replace(reference["file"], path)
            else:
                entry["arguments"] = [path if a == reference["file"] else a
                                      for a in entry["arguments"]]
            fixture.append(entry)
        fixture_commands = os.path.join(tree, "compile_commands.json")
        with open(fixture_commands, "w", encoding="utf-8") as f:
            json.dump(fixture, f)
        result = subprocess.run([sys.executable, check, fixture_commands, tree,
                                 "memora/knowledge"], capture_output=True, text=True)
    fails = [line for line in result.stdout.splitlines() if line.startswith("FAIL: ")]
    if (result.returncode != 1 or fails != [EXPECTED_FAIL]
            or EXPECTED_DIAGNOSTIC not in result.stdout):
        print(f"FAIL: expected exit 1, only {EXPECTED_FAIL} and\n{EXPECTED_DIAGNOSTIC}\n"
              f"got exit {result.returncode} and\n{result.stdout}{result.stderr}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
