#!/usr/bin/env python3
"""Times pelfry on wrapped and converted images against the bare image.

    python3 bench/unwrap_bench.py BUILD_DIR [--runs N] [--big]

BUILD_DIR holds pelfry and tests/make_samples (a Release build with the
tests on).  The samples of `make demo` are written to a scratch folder; for
each pair (wrapped or converted input, bare image) both are run N times in
turn and the best wall time and CPU time of each, and their ratio, printed.
--big also runs pelfry on a gzip stream of 4 GiB of zeros (about 4 MB) and
reports its peak resident memory (the stream is refused as too large; the
point is the memory it takes on the way).
"""
import argparse
import os
import resource
import shutil
import subprocess
import tempfile
import time
import zipfile


def run_once(pelfry, args, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([pelfry] + args, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def peak_rss_kib(pelfry, args, cwd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", pelfry] + args, cwd=cwd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--big", action="store_true")
    a = p.parse_args()
    pelfry = os.path.abspath(os.path.join(a.build, "pelfry"))
    samples = os.path.abspath(os.path.join(a.build, "tests", "make_samples"))
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp()
    try:
        subprocess.run([samples, os.path.join(top, "samples", "lantern.z3"), work], check=True)
        with zipfile.ZipFile(os.path.join(work, "c64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.write(os.path.join(work, "c64.d64"), "Lantern (1986)(Infocom).d64")
            z.writestr("readme.txt", "a sample\n")
        pairs = [("zipped D64", ["c64.zip", "o"], ["c64.d64", "o"])]
        # The Apple II sample in ProDOS order, from its DOS-order sectors:
        # DOS logical sector l of a track is ProDOS sector po[l].
        dsk = open(os.path.join(work, "apple.dsk"), "rb").read()
        po = [0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15]
        out = bytearray(len(dsk))
        for t in range(35):
            for logical in range(16):
                src = (t * 16 + logical) * 256
                dst = (t * 16 + po[logical]) * 256
                out[dst:dst + 256] = dsk[src:src + 256]
        open(os.path.join(work, "apple.po"), "wb").write(out)
        pairs.append(("ProDOS-order .po", ["apple.po", "o"], ["apple.dsk", "o"]))
        print(f"{'input':22} {'wall':>9} {'bare wall':>10} {'ratio':>6} {'cpu':>9} {'bare cpu':>9}")
        for name, wrapped, bare in pairs:
            best = [float("inf")] * 4
            for _ in range(a.runs):
                w = run_once(pelfry, wrapped, work)
                b = run_once(pelfry, bare, work)
                best = [min(best[0], w[0]), min(best[1], b[0]), min(best[2], w[1]), min(best[3], b[1])]
            print(f"{name:22} {best[0]*1e3:7.2f}ms {best[1]*1e3:8.2f}ms {best[0]/best[1]:6.2f} "
                  f"{best[2]*1e3:7.2f}ms {best[3]*1e3:7.2f}ms")
            print(f"{'':22} peak RSS {peak_rss_kib(pelfry, wrapped, work)} KiB "
                  f"(bare {peak_rss_kib(pelfry, bare, work)} KiB)")
        if a.big:
            big = os.path.join(work, "zeros.d64.gz")
            with open(big, "wb") as f:
                g = subprocess.Popen(["gzip", "-1", "-c"], stdin=subprocess.PIPE, stdout=f)
                block = bytes(1 << 20)
                for _ in range(4096):
                    g.stdin.write(block)
                g.stdin.close()
                g.wait()
            start = time.perf_counter()
            rss = peak_rss_kib(pelfry, ["zeros.d64.gz", "o"], work)
            print(f"4 GiB gzip stream ({os.path.getsize(big)} bytes): peak RSS {rss} KiB, "
                  f"{time.perf_counter() - start:.1f} s")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
