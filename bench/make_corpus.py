#!/usr/bin/env python3
"""Builds a reproducible tree of test files for the benchmarks.

    make_corpus.py KIND DIR [--seed N]

mixed       5000 files from 1 KiB to 4 MiB (near log-uniform lengths, about
            2.6 GB in all) in nested folders; about 30% of them are byte
            copies of other files of the tree, under other names and in
            other folders.
same-size   5000 distinct files of exactly 4096 bytes plus 500 copies of some
            of them, in nested folders.
many-small  200,000 files of 1 to 8 KiB in 2,000 folders (40 folders of 50);
            10% of them are copies of other files of the tree.
few-lengths the same as many-small, but every length is one of 400 lengths
            between 1 and 8 KiB, so about 500 files share each length.
million     1,000,000 files of 1 to 8 KiB in 10,000 folders (100 of 100); 10%
            of them are copies; every length is one of 300 lengths.
copies      20,000 files of 1 to 8 KiB in 200 folders, 16,000 of them byte
            copies of one file (as licence texts and generated stubs are).
distinct    20,000 distinct files of the same lengths and folders as copies:
            the tree copies is measured against.
real        DIR/a: a copy of the regular files of /usr/share and /usr/include
            (as DIR/a/share and DIR/a/include; links, special files and
            files that cannot be read are left out), and DIR/b: a copy of
            DIR/a in which 5% of the files, picked by the seed, have one byte
            changed (an empty file gets one byte).

The same seed gives the same tree, byte for byte; for "real", the same
files in the two system folders give the same tree. Every original file of
the generated kinds is distinct: its first eight bytes hold its number. DIR
must not exist or be empty. A manifest is written to
DIR/../<name of DIR>.manifest: for the generated kinds, path, length and the
original it copies or "-"; for "real", the paths (relative to DIR/b) of the
changed files.
"""
import argparse
import os
import random
import shutil
import stat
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


def plan_many_small(rng):
    return [rng.randint(KIB, 8 * KIB) for _ in range(180000)], 20000


def plan_few_lengths(rng):
    lengths = rng.sample(range(KIB, 8 * KIB + 1), 400)
    return [rng.choice(lengths) for _ in range(180000)], 20000


def plan_million(rng):
    lengths = rng.sample(range(KIB, 8 * KIB + 1), 300)
    return [rng.choice(lengths) for _ in range(900000)], 100000


def plan_copies(rng):
    return [rng.randint(KIB, 8 * KIB) for _ in range(4000)], 16000


def plan_distinct(rng):
    lengths, copies = plan_copies(rng)
    return lengths + [rng.randint(KIB, 8 * KIB) for _ in range(copies)], 0


def grid_folders(top, sub):
    """top * sub folders, sub in each of top."""
    return [os.path.join(f"g{t:02d}", f"h{s:02d}") for t in range(top) for s in range(sub)]


def any_original(rng, originals):
    return rng.randrange(originals)


def first_original(rng, originals):
    return 0


# kind: (plan, folders, the original each copy copies)
PLANS = {
    "mixed": (plan_mixed, lambda rng: folder_names(rng, 60, 4), any_original),
    "same-size": (plan_same_size, lambda rng: folder_names(rng, 60, 4), any_original),
    "many-small": (plan_many_small, lambda rng: grid_folders(40, 50), any_original),
    "few-lengths": (plan_few_lengths, lambda rng: grid_folders(40, 50), any_original),
    "million": (plan_million, lambda rng: grid_folders(100, 100), any_original),
    "copies": (plan_copies, lambda rng: grid_folders(10, 20), first_original),
    "distinct": (plan_distinct, lambda rng: grid_folders(10, 20), any_original),
}
SYSTEM_FOLDERS = [("share", "/usr/share"), ("include", "/usr/include")]
REAL_CHANGED = 0.05


def manifest_path(root):
    root = os.path.abspath(root)
    return os.path.join(os.path.dirname(root), os.path.basename(root) + ".manifest")


def build(kind, root, seed):
    rng = random.Random(seed)
    pool = rng.randbytes(POOL_BYTES)
    plan, folders_of, source_of = PLANS[kind]
    lengths, copies = plan(rng)
    folders = folders_of(rng)
    width = max(5, len(str(len(lengths) + copies)))  # digits of the numbers in names
    entries = []  # (relative path, length, original index or None)
    originals = []
    for number, length in enumerate(lengths):
        rel = os.path.join(rng.choice(folders), f"file{number:0{width}d}.bin")
        originals.append((rel, length))
        entries.append((rel, length, None))
    for number in range(copies):
        source = source_of(rng, len(originals))
        rel = os.path.join(rng.choice(folders), f"copy{number:0{width}d}_of_{source:0{width}d}.dat")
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

    with open(manifest_path(root), "w") as out:
        for rel, length, source in entries:
            original = "-" if source is None else originals[source][0]
            out.write(f"{rel}\t{length}\t{original}\n")
    return len(entries), copies, total


def copy_system_folder(source, target):
    """Regular readable files of source, in name order; returns their paths
    relative to target's parent."""
    copied = []
    for here, dirs, files in os.walk(source):
        dirs.sort()
        rel_dir = os.path.relpath(here, source)
        out_dir = os.path.normpath(os.path.join(target, rel_dir))
        os.makedirs(out_dir, exist_ok=True)
        for name in sorted(files):
            path = os.path.join(here, name)
            try:
                if not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                shutil.copyfile(path, os.path.join(out_dir, name))
            except OSError:
                continue
            copied.append(os.path.normpath(os.path.join(os.path.basename(target), rel_dir, name)))
    return copied


def change_one_byte(path, rng):
    length = os.path.getsize(path)
    with open(path, "r+b") as f:
        if length == 0:
            f.write(b"\0")
            return
        at = rng.randrange(length)
        f.seek(at)
        old = f.read(1)[0]
        f.seek(at)
        f.write(bytes([old ^ (1 + rng.randrange(255))]))


def build_real(root, seed):
    rng = random.Random(seed)
    tree_a = os.path.join(root, "a")
    tree_b = os.path.join(root, "b")
    files = []
    for name, source in SYSTEM_FOLDERS:
        files += copy_system_folder(source, os.path.join(tree_a, name))
    shutil.copytree(tree_a, tree_b, symlinks=True)
    changed = sorted(rng.sample(files, round(len(files) * REAL_CHANGED)))
    for rel in changed:
        change_one_byte(os.path.join(tree_b, rel), rng)
    with open(manifest_path(root), "w") as out:
        for rel in changed:
            out.write(f"{rel}\n")
    return len(files), len(changed)


def main():
    parser = argparse.ArgumentParser(description="Build a reproducible benchmark tree.")
    parser.add_argument("kind", choices=sorted(PLANS) + ["real"])
    parser.add_argument("dir")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if os.path.exists(args.dir) and os.listdir(args.dir):
        sys.exit(f"make_corpus.py: {args.dir} exists and is not empty")
    os.makedirs(args.dir, exist_ok=True)
    if args.kind == "real":
        files, changed = build_real(args.dir, args.seed)
        print(f"real: {files} files in {args.dir}/a, {changed} of them changed in {args.dir}/b")
        return
    files, copies, total = build(args.kind, args.dir, args.seed)
    print(f"{args.kind}: {files} files ({copies} copies), {total} bytes in {args.dir}")


if __name__ == "__main__":
    main()
