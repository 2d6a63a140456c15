#!/usr/bin/env python3
"""Benchmark of pelfry's whole-file header scans.

Times the generic extraction on files that hold no story, against `cat FILE > /dev/null` on the same
file in the same run, and reports the peak resident memory of each pelfry
run.  Inputs:

  random       256 MiB of random bytes (--size to change)
  adversarial  the same size: every 64 bytes a version byte 3 and a 1 in
               otherwise zero bytes, so that two offsets in 64 pass every
               rule that looks at one field and meet the full score
  versions     the same size, every byte a random version number 1 to 8, so
               that every offset passes the version test

Times are wall clock, best of N runs, with the files in the page cache and
all output to /dev/null.  Peak memory is the maximum resident set of one
further run, as GNU time (/usr/bin/time -f %M) reports it.

Usage: bench/scan_bench.py PELFRY [--size MiB] [--runs N] [--keep DIR]
"""
import argparse
import os
import tempfile
import time

TIME = "/usr/bin/time"


def run_measured(cmd):
    """Runs cmd with output to /dev/null; returns (seconds, ru_maxrss in KiB,
    exit status).  The child is started with posix_spawn and reaped with
    wait4, so the figures are that child's own, not those of a helper process
    or of earlier children.  Linux counts the spawning process's own peak
    into a child's ru_maxrss until the exec, so for memory use peak_rss()."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        t0 = time.perf_counter()
        pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - t0
    finally:
        os.close(devnull)
    return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def best_of(runs, cmd):
    """Best wall time of several runs."""
    return min(run_measured(cmd)[0] for _ in range(runs))


def peak_rss(cmd, work):
    """Peak resident memory of one run of cmd in KiB, measured by GNU time
    (/usr/bin/time -f %M): a small C program whose child starts from its own
    small footprint, so the figure is the command's own."""
    if not os.path.exists(TIME):
        print(f"note: {TIME} missing (package time); peak RSS includes this python")
        return run_measured(cmd)[1]
    report = os.path.join(work, "time.txt")
    run_measured([TIME, "-f", "%M", "-o", report, "--"] + cmd)
    with open(report) as f:
        return int(f.read().split()[-1])


def make_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n


def make_adversarial(path, size):
    # Every 64-byte stretch starts with a version byte 3, the rest zero bar a
    # few table addresses: each offset that holds 3 passes the version test,
    # and the zero words keep its cheap bound high, so it is scored in full
    # (and loses on its regions or its tables, never reaching 900).
    unit = bytearray(64)
    unit[0] = 3
    unit[0x0E] = 0xFF  # static memory high: tables "fit"
    unit[0x1A] = 0     # no length
    unit[0x1C] = 1     # a checksum without a length
    block = bytes(unit) * (1 << 18)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def make_versions(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 24)
            f.write(bytes(1 + (b & 7) for b in os.urandom(n)))
            left -= n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelfry")
    ap.add_argument("--size", type=int, default=256, help="MiB")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="folder for the input files (default: a temporary one)")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="pelfry-bench-")
    size = args.size << 20
    print(f"input size {args.size} MiB, best of {args.runs} runs")
    for kind, maker in (("random", make_random), ("adversarial", make_adversarial),
                        ("versions", make_versions)):
        path = os.path.join(work, kind + ".bin")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            maker(path, size)
        out = os.path.join(work, "out.dat")
        run_measured(["cat", path])  # bring the file into the page cache
        cat_t = best_of(args.runs, ["cat", path])
        pel_t = best_of(args.runs, [args.pelfry, path, out])
        cat_rss = peak_rss(["cat", path], work)
        rss = peak_rss([args.pelfry, path, out], work)
        print(f"{kind:12s} cat {cat_t*1000:8.1f} ms   pelfry {pel_t*1000:8.1f} ms   "
              f"ratio {pel_t/cat_t:5.2f}   peak RSS {rss/1024:6.2f} MiB "
              f"(cat {cat_rss/1024:.2f} MiB)")
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
