#!/usr/bin/env python3
"""Builds a reproducible tree of test files for the benchmarks.

    make_corpus.py mixed DIR [--seed N]
    make_corpus.py same-size DIR [--seed N]

mixed      5000 files from 1 KiB to 4 MiB (near log-uniform lengths, about 2.6 GB
           in all) in nested folders; about 30% of them are byte copies of
           other files of the tree, under other names and in other folders.
same-size  5000 distinct files of exactly 4096 bytes plus 500 copies of some
           of them, in nested folders.

The same seed gives the same tree, byte for byte. Every original file is
distinct: its first eight bytes hold its number. DIR must not exist or be
empty. A manifest (path, length, original it copies or "-") is written to
DIR/../<name of DIR>.manifest.
"""
import argparse
import os
import random
import sys

KIB = 1024
MIB = 1024 * KIB
POOL_BYTES = 64 * MIB  # random bytes that file contents are cut from


def folder_names(rng, count, depth):
    """count folder paths, nested up to depth levels."""
    folders = []
    for i in range(count):
        levels = rng.randint(1, depth)
        parts = [f"d{rng.randrange(8)}" for _ in range(levels - 1)] + [f"f{i:03d}"]
        folders.append(os.path.join(*parts))
    return folders


def content(pool, rng, number, length):
    """Bytes of one original file: a slice of the pool, its number first."""
    start = rng.randrange(0, len(pool) - length + 1)
    data = bytearray(pool[start:start + length])
    tag = number.to_bytes(8, "little")
    data[:min(8, length)] = tag[:min(8, length)]
    return bytes(data)


def plan_mixed(rng):
    """(length per original, number of copies) for the mixed tree."""
    # log-uniform, slightly skewed to the long end: about 2.6 GB in all
    lengths = [int(round(KIB * (4 * MIB / KIB) ** (rng.random() ** 0.95))) for _ in range(3500)]
    return lengths, 1500


def plan_same_size(rng):
    return [4096] * 5000, 500


def build(kind, root, seed):
    rng = random.Random(seed)
    pool = rng.randbytes(POOL_BYTES)
    lengths, copies = plan_mixed(rng) if kind == "mixed" else plan_same_size(rng)
    folders = folder_names(rng, 60, 4)
    entries = []  # (relative path, length, original index or None)
    originals = []
    for number, length in enumerate(lengths):
        rel = os.path.join(rng.choice(folders), f"file{number:05d}.bin")
        originals.append((rel, length))
        entries.append((rel, length, None))
    for number in range(copies):
        source = rng.randrange(len(originals))
        rel = os.path.join(rng.choice(folders), f"copy{number:05d}_of_{source:05d}.dat")
        entries.append((rel, originals[source][1], source))

    written = {}
    total = 0
    for rel, length, source in entries:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if source is None:
            number = len(written)
            data = content(pool, rng, number, length)
            written[number] = data
        else:
            data = written[source]
        with open(path, "wb") as out:
            out.write(data)
        total += length

    manifest = os.path.join(os.path.dirname(os.path.abspath(root)),
                            os.path.basename(os.path.abspath(root)) + ".manifest")
    with open(manifest, "w") as out:
        for rel, length, source in entries:
            original = "-" if source is None else originals[source][0]
            out.write(f"{rel}\t{length}\t{original}\n")
    return len(entries), copies, total


def main():
    parser = argparse.ArgumentParser(description="Build a reproducible benchmark tree.")
    parser.add_argument("kind", choices=["mixed", "same-size"])
    parser.add_argument("dir")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if os.path.exists(args.dir) and os.listdir(args.dir):
        sys.exit(f"make_corpus.py: {args.dir} exists and is not empty")
    os.makedirs(args.dir, exist_ok=True)
    files, copies, total = build(args.kind, args.dir, args.seed)
    print(f"{args.kind}: {files} files ({copies} copies), {total} bytes in {args.dir}")


if __name__ == "__main__":
    main()
