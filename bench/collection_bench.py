#!/usr/bin/env python3
"""Benchmark of pelfry over a whole collection.

Builds a collection of --sets sets with tests/make_collection (every machine
and kind the suite reads, a third zipped, a tenth over two disks named with
markers, some damaged, some blank disks and files that are no image), then
times, in the same run and best of --runs:

  loop   the shell loop a user scripts today: the classic form once per set,
         the images given in the right order (`sh loop.sh`);
  -j 1   pelfry --all -j 1 -o OUT DIR;
  all    pelfry --all -o OUT DIR, as many sets at once as processors;

and the peak resident memory of pelfry --all -j 8 (GNU time's %M).
Targets: -j 1 at least 3 times the loop's rate; all processors at least
0.6 x processors x the -j 1 rate; peak memory under 64 MiB at -j 8.

Usage: bench/collection_bench.py BUILD_DIR [--sets N] [--runs N]
"""
import argparse
import os
import shlex
import shutil
import subprocess
import tempfile
import time

TIME = "/usr/bin/time"


def timed(cmd, cwd):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sets", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    pelfry = os.path.abspath(os.path.join(args.build, "pelfry"))
    maker = os.path.abspath(os.path.join(args.build, "tests", "make_collection"))
    processors = len(os.sched_getaffinity(0))
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="collection-bench-", dir=base)
    try:
        os.mkdir(os.path.join(work, "c"))
        subprocess.run([maker, "--bench", str(args.sets), "c", "manifest"], cwd=work, check=True)
        with open(os.path.join(work, "manifest")) as f:
            sets = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        with open(os.path.join(work, "loop.sh"), "w") as f:
            f.write("mkdir -p loop\n")
            for i, images in enumerate(sets):
                f.write(" ".join([shlex.quote(pelfry)] + [shlex.quote(p) for p in images] +
                                 [f"loop/{i}.z3", ">/dev/null 2>&1\n"]))

        def fresh(name):
            shutil.rmtree(os.path.join(work, name), ignore_errors=True)
            return name

        best = {"loop": None, "j1": None, "all": None}
        for _ in range(args.runs):
            fresh("loop")
            t = timed(["sh", "loop.sh"], work)
            best["loop"] = t if best["loop"] is None else min(best["loop"], t)
            t = timed([pelfry, "--all", "-j", "1", "-o", fresh("out1"), "c"], work)
            best["j1"] = t if best["j1"] is None else min(best["j1"], t)
            t = timed([pelfry, "--all", "-o", fresh("outn"), "c"], work)
            best["all"] = t if best["all"] is None else min(best["all"], t)
        rss = subprocess.run([TIME, "-f", "%M", pelfry, "--all", "-j", "8", "-o", fresh("out8"), "c"],
                             cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        peak_kib = int(rss.stderr.strip().split("\n")[-1])
        same = all(open(os.path.join(work, d, "catalogue.tsv"), "rb").read() ==
                   open(os.path.join(work, "out1", "catalogue.tsv"), "rb").read() for d in ["outn", "out8"])

        n = len(sets)
        rate = {k: n / v for k, v in best.items()}
        print(f"{n} sets, {processors} processors, best of {args.runs}")
        print(f"  shell loop      {best['loop']:7.2f} s  {rate['loop']:8.0f} sets/s")
        print(f"  --all -j 1      {best['j1']:7.2f} s  {rate['j1']:8.0f} sets/s"
              f"  ({rate['j1'] / rate['loop']:.1f} x the loop; target 3)")
        print(f"  --all -j {processors:<6} {best['all']:7.2f} s  {rate['all']:8.0f} sets/s"
              f"  ({rate['all'] / rate['j1']:.1f} x -j 1; target {0.6 * processors:.1f})")
        print(f"  peak RSS at -j 8: {peak_kib / 1024:.1f} MiB (target 64)")
        print(f"  catalogues of -j 1, -j {processors} and -j 8 identical: {same}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
