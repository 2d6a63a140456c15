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

--memory SIZES (200,2000,20000) measures instead the peak resident memory
of pelfry -l and --all at -j 1 and -j 8 over bench collections of each size
and over the mixed collection with flux dumps (make_collection --flux 16):
targets under 16 MiB at -j 1 and 64 MiB at -j 8, and flat (within 20 %)
from the second size to the last.  --before OTHER_BUILD measures that
build's pelfry in the same run, for a before and after.

On a machine shared with other work the threads get what the others leave
them, and the ratio says more of the others than of pelfry.  --cores LIST
(as taskset takes it: 0-5 or 0,2,4) runs every command on those processors
only: the loop and -j 1 on the first, and for each N of --jobs (default:
as many as the list holds) pelfry --all -j N on the first N of them (the
largest N without -j, so that the default is what is timed).

Usage: bench/collection_bench.py BUILD_DIR [--sets N] [--runs N]
           [--cores LIST] [--jobs N,N...]
       bench/collection_bench.py BUILD_DIR --memory 200,2000,20000 [--before OTHER_BUILD]
"""
import argparse
import os
import shlex
import shutil
import subprocess
import tempfile
import time

TIME = "/usr/bin/time"


def cpu_list(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.extend(range(int(first), int(last or first) + 1))
    return cores


def pinned(cores):
    """A preexec_fn that keeps the child on these processors (None: no pinning)."""
    if cores is None:
        return None
    return lambda: os.sched_setaffinity(0, cores)


def timed(cmd, cwd, cores=None):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=pinned(cores))
    return time.perf_counter() - start


def peak_kib(cmd, cwd):
    r = subprocess.run([TIME, "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().split("\n")[-1])


def memory(args):
    builds = [("after", os.path.abspath(args.build))]
    if args.before:
        builds.insert(0, ("before", os.path.abspath(args.before)))
    maker = os.path.join(builds[-1][1], "tests", "make_collection")
    story = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "lantern.z3")
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="collection-memory-", dir=base)
    try:
        collections = []
        for n in args.memory:
            folder = f"c{n}"
            os.mkdir(os.path.join(work, folder))
            subprocess.run([maker, "--bench", str(n), folder, f"manifest{n}"], cwd=work, check=True)
            collections.append((f"{n} sets", folder))
        os.mkdir(os.path.join(work, "flux"))
        subprocess.run([maker, "--flux", "16", story, "flux"], cwd=work, check=True)
        collections.append(("mixed + flux", "flux"))
        print(f"peak RSS in MiB (GNU time's %M), {len(os.sched_getaffinity(0))} processors")
        print(f"  {'collection':14} {'build':7} {'-l':>7} {'-l -j1':>7} {'--all -j1':>10} {'--all -j8':>10}")
        for name, folder in collections:
            for label, build in builds:
                pelfry = os.path.join(build, "pelfry")
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                listed = peak_kib([pelfry, "-l", folder], work)
                # -l takes no -j: one processor through the affinity mask.
                listed1 = peak_kib(["taskset", "-c", str(min(os.sched_getaffinity(0))), pelfry, "-l", folder],
                                   work)
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                one = peak_kib([pelfry, "--all", "-j", "1", "-o", "out", folder], work)
                shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                eight = peak_kib([pelfry, "--all", "-j", "8", "-o", "out", folder], work)
                print(f"  {name:14} {label:7} {listed / 1024:7.1f} {listed1 / 1024:7.1f}"
                      f" {one / 1024:10.1f} {eight / 1024:10.1f}")
        print("  targets: under 16 at -j 1, under 64 at -j 8, flat within 20 % "
              f"from {args.memory[1] if len(args.memory) > 1 else args.memory[0]} sets on")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sets", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", type=cpu_list, default=None)
    parser.add_argument("--jobs", type=lambda t: [int(n) for n in t.split(",")], default=None)
    parser.add_argument("--memory", type=lambda t: [int(n) for n in t.split(",")], default=None)
    parser.add_argument("--before", default=None)
    args = parser.parse_args()
    if args.memory:
        memory(args)
        return
    pelfry = os.path.abspath(os.path.join(args.build, "pelfry"))
    maker = os.path.abspath(os.path.join(args.build, "tests", "make_collection"))
    cores = args.cores
    processors = len(cores) if cores else len(os.sched_getaffinity(0))
    jobs = sorted(set(args.jobs or [processors]))
    if cores and jobs[-1] > processors:
        parser.error("--jobs asks for more threads than --cores gives processors")
    first = cores[:1] if cores else None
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

        def keep_best(key, t):
            best[key] = t if key not in best else min(best[key], t)

        best = {}
        for _ in range(args.runs):
            fresh("loop")
            keep_best("loop", timed(["sh", "loop.sh"], work, first))
            keep_best("j1", timed([pelfry, "--all", "-j", "1", "-o", fresh("out1"), "c"], work, first))
            for n in jobs:
                threads = [] if n == processors else ["-j", str(n)]
                keep_best(n, timed([pelfry, "--all"] + threads + ["-o", fresh(f"out-j{n}"), "c"], work,
                                   cores[:n] if cores else None))
        rss = subprocess.run([TIME, "-f", "%M", pelfry, "--all", "-j", "8", "-o", fresh("out8"), "c"],
                             cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             preexec_fn=pinned(cores))
        peak_kib = int(rss.stderr.strip().split("\n")[-1])
        compared = [f"out-j{n}" for n in jobs] + ["out8"]
        same = all(open(os.path.join(work, d, "catalogue.tsv"), "rb").read() ==
                   open(os.path.join(work, "out1", "catalogue.tsv"), "rb").read() for d in compared)

        count = len(sets)
        rate = {k: count / v for k, v in best.items()}
        where = f"processors ({','.join(map(str, cores))})" if cores else "processors"
        print(f"{count} sets, {processors} {where}, best of {args.runs}")
        print(f"  shell loop      {best['loop']:7.2f} s  {rate['loop']:8.0f} sets/s")
        print(f"  --all -j 1      {best['j1']:7.2f} s  {rate['j1']:8.0f} sets/s"
              f"  ({rate['j1'] / rate['loop']:.1f} x the loop; target 3)")
        for n in jobs:
            print(f"  --all -j {n:<6} {best[n]:7.2f} s  {rate[n]:8.0f} sets/s"
                  f"  ({rate[n] / rate['j1']:.1f} x -j 1; target {0.6 * n:.1f})")
        print(f"  peak RSS at -j 8: {peak_kib / 1024:.1f} MiB (target 64)")
        shown = ", ".join(f"-j {n}" for n in jobs)
        print(f"  catalogues of -j 1, {shown} and -j 8 identical: {same}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
