#!/usr/bin/env python3
"""Times pelfry on each image variant against the bare image it becomes.

    python3 bench/variants_bench.py BUILD_DIR [--runs N]

BUILD_DIR holds pelfry and tests/make_samples (a Release build with the
tests on).  The samples of `make demo` are written to a scratch folder and
each variant made from its bare sample: a ProDOS-order image and a 2MG
image of the Apple II disk, an XFD image of the Atari disk, the D64 with
its 683 error bytes and the 40-track D64 with 768, an extended CPC DSK
image of 42 tracks and two sides, and a 1.44 MB PC image file (its bare
form: the same image read from the drive; here, timed against a file that
holds the same story in one piece).  Both of each pair run N times in turn;
the best wall and CPU times, their ratio and the peak resident memory of
one more run are printed.
"""
import argparse
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import time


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


def read(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def write(work, name, data):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)


def prodos_order(dsk):
    # The track's k-th ProDOS sector is its po[k]-th DOS sector.
    po = [0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15]
    out = bytearray(len(dsk))
    for t in range(35):
        for k in range(16):
            out[(t * 16 + k) * 256:(t * 16 + k + 1) * 256] = \
                dsk[(t * 16 + po[k]) * 256:(t * 16 + po[k] + 1) * 256]
    return bytes(out)


def edsk_42_two_sides(dsk):
    # The standard 40-track image's tracks on side 0, blank 9-sector tracks
    # on side 1 and on tracks 40 and 41.
    info = bytearray(dsk[:256])
    info[0:34] = b"EXTENDED CPC DSK File\r\nDisk-Info\r\n"
    info[0x30], info[0x31] = 42, 2
    info[0x32:0x34] = b"\0\0"
    for i in range(84):
        info[0x34 + i] = 0x13
    blank = bytearray(dsk[256:256 + 4864])
    blank[256:] = bytes([0xE5]) * 4608
    out = bytearray(info)
    for t in range(42):
        for side in range(2):
            track = bytearray(dsk[256 + t * 4864:256 + (t + 1) * 4864]) if t < 40 and side == 0 \
                else bytearray(blank)
            track[0x10], track[0x11] = t, side
            for p in range(9):
                track[0x18 + 8 * p + 6:0x18 + 8 * p + 8] = struct.pack("<H", 512)
            out += track
    return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=15)
    a = p.parse_args()
    pelfry = os.path.abspath(os.path.join(a.build, "pelfry"))
    samples = os.path.abspath(os.path.join(a.build, "tests", "make_samples"))
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp()
    try:
        story = os.path.join(top, "samples", "lantern.z3")
        subprocess.run([samples, story, work], check=True)
        dsk, atr, d64, cpc = (read(work, n) for n in ("apple.dsk", "atari.atr", "c64.d64", "cpc.dsk"))
        write(work, "v.po", prodos_order(dsk))
        header = b"2IMG" + b"PLFY" + struct.pack("<HHIIIII", 64, 1, 0, 0, 0, 64, len(dsk)) + bytes(32)
        write(work, "v.2mg", header + dsk)
        write(work, "v.xfd", atr[16:])
        write(work, "v.d64", d64 + bytes([1]) * 683)
        write(work, "v40.d64", d64 + bytes(196608 - len(d64)) + bytes([1]) * 768)
        write(work, "v.dsk", edsk_42_two_sides(cpc))
        volume = bytearray(1474560)
        s = open(story, "rb").read()
        volume[24576:24576 + len(s)] = s
        write(work, "v.img", bytes(volume))
        write(work, "story.bin", bytes(24576) + s)
        pairs = [
            ("ProDOS order .po", "v.po", "apple.dsk"),
            ("2MG", "v.2mg", "apple.dsk"),
            ("XFD", "v.xfd", "atari.atr"),
            ("D64 + error bytes", "v.d64", "c64.d64"),
            ("D64, 40 tracks + errors", "v40.d64", "c64.d64"),
            ("EDSK 42 tracks, 2 sides", "v.dsk", "cpc.dsk"),
            ("PC image file 1.44 MB", "v.img", "story.bin"),
        ]
        print(f"{'input':24} {'wall':>9} {'bare wall':>10} {'ratio':>6} {'cpu':>9} {'bare cpu':>9}  peak RSS")
        for name, variant, bare in pairs:
            for f in (variant, bare):
                r = subprocess.run([pelfry, f, "o"], cwd=work, capture_output=True, text=True)
                if r.returncode != 0:
                    raise SystemExit(f"{name}: pelfry {f} failed: {r.stderr}")
            best = [float("inf")] * 4
            for _ in range(a.runs):
                w = run_once(pelfry, [variant, "o"], work)
                b = run_once(pelfry, [bare, "o"], work)
                best = [min(best[0], w[0]), min(best[1], b[0]), min(best[2], w[1]), min(best[3], b[1])]
            print(f"{name:24} {best[0]*1e3:7.2f}ms {best[1]*1e3:8.2f}ms {best[0]/best[1]:6.2f} "
                  f"{best[2]*1e3:7.2f}ms {best[3]*1e3:7.2f}ms  "
                  f"{peak_rss_kib(pelfry, [variant, 'o'], work)} KiB "
                  f"(bare {peak_rss_kib(pelfry, [bare, 'o'], work)} KiB)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
