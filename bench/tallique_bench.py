#!/usr/bin/env python3
"""Benchmarks of tallique: memory on inputs that claim 4 GiB, and the speed
of the catalogue over a large collection.

  memory     peak resident memory and wall time of `tallique -i` on
             - plain: a sparse 4 GiB - 1 file holding a story at its start,
             - zip:   a 4 MB zip whose deflated member honestly inflates to
                      4 GiB - 1 bytes (the story, then zeros),
             - pk:    a sparse 4 GiB - 1 file that starts with "PK" and has
                      no end record;
             with --before, the same for a second (older) binary.
  catalogue  `tallique -l -r` and `tallique -l --ifiction -r` over a folder
             of --files story files and zips (four plain stories to every
             zip), against
             `find DIR -type f -exec cat {} + > /dev/null` in the same run,
             best of --runs; and the peak memory over a tenth of the files
             and over all of them.

Peak memory is the maximum resident set of one run as GNU time
(/usr/bin/time -f %M) reports it.

Usage: bench/tallique_bench.py TALLIQUE [--before OLD_TALLIQUE] [--files N]
                               [--runs N] [--only memory|catalogue]
"""
import argparse
import os
import random
import struct
import tempfile
import time
import zlib

TIME = "/usr/bin/time"
FOUR_GIB_LESS_ONE = 0xFFFFFFFF


def run_measured(cmd, cwd=None):
    """(seconds, exit status) of cmd with output to /dev/null."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        t0 = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            if cwd:
                os.chdir(cwd)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            os.execvp(cmd[0], cmd)
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter() - t0
    finally:
        os.close(devnull)
    return elapsed, os.waitstatus_to_exitcode(status)


def peak_rss(cmd, work, cwd=None):
    """Peak resident memory of one run of cmd in KiB, by GNU time."""
    report = os.path.join(work, "time.txt")
    run_measured([TIME, "-f", "%M", "-o", report, "--"] + cmd, cwd)
    with open(report) as f:
        return int(f.read().split()[-1])


def story(release=15, serial=b"820308", length=6000, seed=1, version=3):
    """A version 3 story of `length` bytes with a right checksum."""
    rng = random.Random(seed)
    body = bytearray(rng.getrandbits(8) for _ in range(length))
    body[0] = version
    body[2:4] = struct.pack(">H", release)
    body[0x12:0x18] = serial
    scale = 2 if version <= 3 else 4 if version <= 5 else 8
    body[0x1A:0x1C] = struct.pack(">H", length // scale)
    body[0x1C:0x1E] = struct.pack(">H", sum(body[64:]) & 0xFFFF)
    return bytes(body)


def zip_of(name, data_packed, size, crc, method=8):
    """One member's archive, written from the APPNOTE's layout."""
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x1421, crc,
                        len(data_packed), size, len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x1421,
                          crc, len(data_packed), size, len(n), 0, 0, 0, 0, 0, 0) + n
    offset = len(local) + len(data_packed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), offset, 0)
    return local + data_packed + central + end


def deflate_run(data):
    """Raw deflate ending in a full flush: runs can follow one another."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)


def make_memory_inputs(work):
    s = story()
    plain = os.path.join(work, "plain.dat")
    with open(plain, "wb") as f:
        f.write(s)
    os.truncate(plain, FOUR_GIB_LESS_ONE)

    pk = os.path.join(work, "pk.zip")
    with open(pk, "wb") as f:
        f.write(b"PK\x03\x04")
    os.truncate(pk, FOUR_GIB_LESS_ONE)

    run = 64 << 20
    first = s + bytes(run - 1 - len(s))
    zeros = bytes(run)
    packed = [deflate_run(first)]
    packed_zeros = deflate_run(zeros)
    crc = zlib.crc32(first)
    total = len(first)
    while total < FOUR_GIB_LESS_ONE:
        packed.append(packed_zeros)
        crc = zlib.crc32(zeros, crc)
        total += run
    packed.append(b"\x03\x00")
    with open(os.path.join(work, "big.zip"), "wb") as f:
        f.write(zip_of("story.dat", b"".join(packed), FOUR_GIB_LESS_ONE, crc))
    return [("plain", "plain.dat"), ("zip", "big.zip"), ("pk", "pk.zip")]


def bench_memory(binaries, work):
    inputs = make_memory_inputs(work)
    size = os.path.getsize(os.path.join(work, "big.zip"))
    print(f"memory: inputs of 4 GiB - 1 (the zip itself {size / 1e6:.1f} MB)")
    print("| input | binary | peak RSS | wall time |")
    print("|---|---|---|---|")
    for label, name in inputs:
        for tag, binary in binaries:
            cmd = [binary, "-i", name]
            t, _ = run_measured(cmd, work)
            rss = peak_rss(cmd, work, work)
            print(f"| {label} | {tag} | {rss / 1024:.1f} MiB | {t:.2f} s |", flush=True)


def make_collection(folder, count):
    """count files: four plain stories to one zip, in folders of 500."""
    rng = random.Random(7)
    stories = [story(release=r, serial=b"8%05d" % r, length=rng.choice([4096, 30000, 100000]),
                     seed=r) for r in range(1, 41)]
    packed = [(deflate_run(s) + b"\x03\x00", zlib.crc32(s), len(s)) for s in stories]
    for i in range(count):
        sub = os.path.join(folder, f"d{i // 500:03d}")
        os.makedirs(sub, exist_ok=True)
        k = i % len(stories)
        if i % 5 == 4:
            data, crc, size = packed[k]
            with open(os.path.join(sub, f"g{i:05d}.zip"), "wb") as f:
                f.write(zip_of("story.z3", data, size, crc))
        else:
            with open(os.path.join(sub, f"g{i:05d}.dat"), "wb") as f:
                f.write(stories[k])


def bench_catalogue(binary, work, files, runs):
    full = os.path.join(work, "all")
    tenth = os.path.join(work, "tenth")
    make_collection(full, files)
    make_collection(tenth, files // 10)
    cat_cmd = ["sh", "-c", f"find '{full}' -type f -exec cat {{}} + > /dev/null"]
    cmd = [binary, "-l", "-r", full]
    xml_cmd = [binary, "-l", "--ifiction", "-r", full]
    run_measured(cat_cmd)  # the page cache
    run_measured(cmd)
    cat_best, tq_best, xml_best = [], [], []
    for _ in range(runs):  # interleaved, so load hits all alike
        cat_best.append(run_measured(cat_cmd)[0])
        tq_best.append(run_measured(cmd)[0])
        xml_best.append(run_measured(xml_cmd)[0])
    c, t, x = min(cat_best), min(tq_best), min(xml_best)
    print(f"catalogue: {files} files, best of {runs}")
    print(f"  find -exec cat: {c * 1000:.0f} ms   tallique -l -r: {t * 1000:.0f} ms   "
          f"ratio {t / c:.2f}")
    print(f"  tallique -l --ifiction -r: {x * 1000:.0f} ms   ratio {x / c:.2f}")
    small = peak_rss([binary, "-l", "-r", tenth], work)
    large = peak_rss(cmd, work)
    print(f"  peak RSS: {small / 1024:.1f} MiB over {files // 10} files, "
          f"{large / 1024:.1f} MiB over {files}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("tallique")
    p.add_argument("--before")
    p.add_argument("--files", type=int, default=10000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--only", choices=["memory", "catalogue"])
    a = p.parse_args()
    if not os.path.exists(TIME):
        raise SystemExit(f"{TIME} missing (package time)")
    binaries = [("after", os.path.abspath(a.tallique))]
    if a.before:
        binaries.insert(0, ("before", os.path.abspath(a.before)))
    with tempfile.TemporaryDirectory() as work:
        if a.only != "catalogue":
            bench_memory(binaries, work)
        if a.only != "memory":
            bench_catalogue(os.path.abspath(a.tallique), work, a.files, a.runs)


if __name__ == "__main__":
    main()
