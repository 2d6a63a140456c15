#!/usr/bin/env python3
"""Times pelfry on wrapped and converted images against the bare image.

    python3 bench/unwrap_bench.py BUILD_DIR [--runs N] [--big]

BUILD_DIR holds pelfry and tests/make_samples (a Release build with the
tests on).  The samples of `make demo` are written to a scratch folder; for
each pair (wrapped or converted input, bare image) both are run N times in
turn and the best wall time and CPU time of each, and their ratio, printed.
The 7z, LHA, tar.xz and bzip2 of the D64 are timed against its zip.
--big also runs pelfry on a gzip stream of 4 GiB of zeros and reports its
peak resident memory and time: no image can be that large, so the stream
is searched for a story as it inflates, with no temporary stream at all.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

from variants_bench import peak_rss_kib, prodos_order, run_once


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
        # The Apple II sample in ProDOS order, from its DOS-order sectors.
        with open(os.path.join(work, "apple.dsk"), "rb") as f:
            dsk = f.read()
        with open(os.path.join(work, "apple-bench.po"), "wb") as f:
            f.write(prodos_order(dsk))
        pairs.append(("ProDOS-order .po", ["apple-bench.po", "o"], ["apple.dsk", "o"]))
        # The same D64 in the archives read through libarchive, against the
        # zip of it: the second column is then the zip's, not the bare image's.
        d64 = "Lantern (1986)(Infocom).d64"
        shutil.copy(os.path.join(work, "c64.d64"), os.path.join(work, d64))
        tools = [("7z of the D64", "c64.7z", ["7z", "a", "-bd", "-bso0", "c64.7z", d64]),
                 ("LHA of the D64", "c64.lzh", ["jlha", "a", "c64.lzh", d64]),
                 ("tar.xz of the D64", "c64.tar.xz", ["tar", "cJf", "c64.tar.xz", d64]),
                 ("bzip2 of the D64", "c64.d64.bz2", ["sh", "-c", "bzip2 -c c64.d64 > c64.d64.bz2"])]
        for name, archive, command in tools:
            if shutil.which(command[0]) is None:
                print(f"{name}: {command[0]} missing, skipped")
                continue
            subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
            pairs.append((name + " (vs zip)", [archive, "o"], ["c64.zip", "o"]))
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
            # TMPDIR names no folder: a run that needed a temporary stream
            # would end in "Cannot open temporary file".
            env = dict(os.environ, TMPDIR=os.path.join(work, "no such folder"))
            start = time.perf_counter()
            r = subprocess.run([pelfry, "zeros.d64.gz", "o"], cwd=work, env=env, capture_output=True, text=True)
            seconds = time.perf_counter() - start
            rss = peak_rss_kib(pelfry, ["zeros.d64.gz", "o"], work)
            print(f"4 GiB gzip stream ({os.path.getsize(big)} bytes): peak RSS {rss} KiB, "
                  f"{seconds:.1f} s, {r.stderr.strip()!r} without any temporary folder")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
