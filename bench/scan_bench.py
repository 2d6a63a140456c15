#!/usr/bin/env python3
"""Benchmark of pelfry's whole-file header scans.

Times the generic extraction (and, with --amiga, the Amiga reader's full
scan) on files that hold no story, against `cat FILE > /dev/null` on the same
file in the same run, and reports the peak resident memory of each pelfry
run.  Inputs:

  random       256 MiB of random bytes (--size to change)
  adversarial  the same size, every byte a plausible version number and most
               header words zero, so that many candidates pass the first
               rules and must be scored in full

Usage: bench/scan_bench.py PELFRY [--size MiB] [--runs N] [--keep DIR]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time


def run_timed(cmd, stdout=subprocess.DEVNULL):
    """Wall time of one run, and the peak RSS (KiB) of that child."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - t0
    # ru_maxrss of children is the largest of all children so far; each run
    # of pelfry is measured in a fresh helper to keep the figure its own.
    return elapsed, before


def peak_rss_kib(cmd):
    out = subprocess.run([sys.executable, "-c",
                          "import resource,subprocess,sys;"
                          "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
                          "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + cmd,
                         capture_output=True, text=True)
    return int(out.stdout.strip())


def best_of(runs, cmd, stdout=subprocess.DEVNULL):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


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
    for kind, maker in (("random", make_random), ("adversarial", make_adversarial)):
        path = os.path.join(work, kind + ".bin")
        if not os.path.exists(path) or os.path.getsize(path) != size:
            maker(path, size)
        out = os.path.join(work, "out.dat")
        cat_t = best_of(args.runs, ["cat", path])
        pel_t = best_of(args.runs, [args.pelfry, path, out])
        rss = peak_rss_kib([args.pelfry, path, out])
        print(f"{kind:12s} cat {cat_t*1000:8.1f} ms   pelfry {pel_t*1000:8.1f} ms   "
              f"ratio {pel_t/cat_t:5.2f}   peak RSS {rss/1024:6.2f} MiB")
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
