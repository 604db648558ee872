#!/usr/bin/env python3
"""memora-cli's answers for scripts read back: for dups, compare, check and
dump, the JSON document, the CSV rows and the NUL-ended names say what the
text lines say, for names with commas, quotes, tabs, newlines, backslashes
and bytes that are no UTF-8 (kept exactly).

Usage: outputformat_test.py MEMORA-CLI
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
failures = []


def run(*args, want_exit=0):
    done = subprocess.run([CLI, *args], capture_output=True)
    if done.returncode != want_exit:
        failures.append(f"{args}: exit {done.returncode}, stderr {done.stderr!r}")
    return done.stdout


def unescape(text):
    """A name of the text lines back to its bytes."""
    out, i = bytearray(), 0
    while i < len(text):
        if text[i:i + 1] == b"\\" and i + 1 < len(text):
            out += {b"\\": b"\\", b"t": b"\t", b"n": b"\n", b"r": b"\r"}[text[i + 1:i + 2]]
            i += 2
        else:
            out += text[i:i + 1]
            i += 1
    return bytes(out)


def name(value):
    """A JSON or CSV string back to the bytes of the name."""
    return value.encode("utf-8", "surrogateescape")


def csv_rows(out):
    rows = list(csv.reader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline="")))
    return rows[0], rows[1:]


def text_groups(out):
    groups, index = [], {}
    for line in out.split(b"\n")[:-1]:
        first, second = (unescape(field) for field in line.split(b"\t"))
        if first not in index:
            index[first] = len(groups)
            groups.append([first])
        groups[index[first]].append(second)
    return groups


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}:\n  got    {got!r}\n  wanted {wanted!r}")


def check_groups(what, args):
    wanted = text_groups(run(*args, want_exit=0))
    expect(what + " has pairs", len(wanted) > 0, True)
    doc = json.loads(run("--format=json", *args).decode("utf-8"))
    expect(what + " json", [[name(p) for p in g["paths"]] for g in doc["groups"]], wanted)
    sizes = [g["size"] for g in doc["groups"]]
    expect(what + " json sizes", sizes, [os.lstat(g[0]).st_size for g in wanted])
    header, rows = csv_rows(run("--format", "csv", *args))
    expect(what + " csv header", header, ["group", "size", "path"])
    from_csv = []
    for group, size, path in rows:
        if int(group) > len(from_csv):
            from_csv.append([])
        from_csv[-1].append(name(path))
        expect(what + " csv size", int(size), sizes[int(group) - 1])
    expect(what + " csv", from_csv, wanted)
    records = run("-0", *args).split(b"\0\0")
    expect(what + " -0", [r.split(b"\0") for r in records[:-1]], wanted)
    expect(what + " -0 end", records[-1], b"")


def main():
    top = tempfile.mkdtemp(prefix="formats-")
    tree = os.path.join(top, "tree").encode()
    names = [b"plain", b"comma,and \"quotes\"", b"tab\there", b"new\nline", b"back\\slash",
             b"latin1 \xe9t\xe9", b"\xff\xfe", b"caf\xc3\xa9 utf-8", b" space "]
    os.makedirs(os.path.join(tree, b"sub"))
    for i, leaf in enumerate(names):
        for folder in (b"", b"sub/"):
            with open(os.path.join(tree, folder + leaf), "wb") as f:
                f.write(b"content %d" % (i % 3))
    with open(os.path.join(tree, b"lonely"), "wb") as f:
        f.write(b"no other file has this")
    db = os.path.join(top, "k.mdb").encode()
    run("add", db, os.path.join(tree, b"sub"))

    check_groups("dups", ["dups", tree])
    check_groups("compare", ["compare", os.path.join(tree, b"sub"), tree])

    # check: one answer per file, in the order of the text lines.
    text = run("check", db, tree, want_exit=1)
    wanted = [(line.split(b": ", 1)[0] == b"known", unescape(line.split(b": ", 1)[1]))
              for line in text.split(b"\n")[:-1]]
    doc = json.loads(run("check", "--format=json", db, tree, want_exit=1).decode("utf-8"))
    expect("check json", [(f["known"], name(f["path"])) for f in doc["files"]], wanted)
    for f in doc["files"]:
        if f["known"]:
            expect("check json record", os.path.dirname(name(f["record"])),
                   os.path.join(tree, b"sub"))
        else:
            expect("check json record", f["record"], None)
    header, rows = csv_rows(run("check", "--format=csv", db, tree, want_exit=1))
    expect("check csv header", header, ["status", "path", "record"])
    expect("check csv", [(s == "known", name(p)) for s, p, _ in rows], wanted)
    for flag, known in (("--known", True), ("--unknown", False)):
        only = run("check", flag, "-0", db, tree, want_exit=1).split(b"\0")
        expect("check " + flag, only[:-1], [p for k, p in wanted if k == known])
        expect("check " + flag + " end", only[-1], b"")

    # dump: every record, in table order.
    text = run("dump", db)
    wanted = [(unescape(f[0]), int(f[1]), f[2].decode(), [int(x) for x in f[3].split()])
              for f in (line.split(b"\t") for line in text.split(b"\n")[:-1])]
    expect("dump has records", len(wanted), len(names))
    doc = json.loads(run("dump", "--format=json", db).decode("utf-8"))
    expect("dump json", [(name(r["name"]), r["size"], r["samples"], r["checksums"])
                         for r in doc["records"]], wanted)
    header, rows = csv_rows(run("dump", "--format=csv", db))
    expect("dump csv header", header, ["name", "size", "samples", "checksums"])
    expect("dump csv", [(name(n), int(s), h, [int(x) for x in c.split()]) for n, s, h, c in rows],
           wanted)
    expect("dump -0", run("dump", "--null", db).split(b"\0")[:-1], [w[0] for w in wanted])

    subprocess.run(["rm", "-rf", top])
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


sys.exit(main())
