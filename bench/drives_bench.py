#!/usr/bin/env python3
"""Whole drives and carving: pelfry -l against cat, and false rows.

    python3 bench/drives_bench.py PELFRY [--scratch /tmp/x] [--mib 256]

Times, in the same run, `cat FILE > /dev/null` and `pelfry -l FILE` over
  - a FAT32 hard-disk image (MBR, one partition, made by sfdisk, mkfs.fat
    and mcopy) holding 50 stories and filler files;
  - a file of random bytes holding 50 stories at random offsets (carved);
  - an ISO 9660 image (genisoimage, Rock Ridge and Joliet names) of 400
    stories in folders of 50 and filler files, as large as --mib;
  - the adversarial file of bench/scan_bench.py at --mib: every 64 bytes a
    version byte 3 and a few header-like bytes, so that two offsets in
    every 64 must be judged in full (carved);
and then counts the `good` rows of `pelfry -l -r /usr/lib /usr/share`: a
corpus no one here wrote, where every good row is a false one.  Generated
files go to the scratch folder (default: a new one in /tmp), never the tree.
"""
import argparse, os, random, resource, shutil, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "samples", "lantern.z3")


def story(i):
    s = bytearray(open(SAMPLE, "rb").read()[:1430])
    s[2:4] = (100 + i).to_bytes(2, "big")
    s[0x12:0x18] = ("%06d" % (270000 + i)).encode()
    s[0x1C:0x1E] = (sum(s[64:]) & 0xFFFF).to_bytes(2, "big")
    return bytes(s)


def best(cmd, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times), r.stdout.decode(errors="replace")


def peak_rss_mib(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        return int(r.stderr.decode().strip().splitlines()[-1]) / 1024
    except (ValueError, IndexError):
        return float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pelfry")
    ap.add_argument("--scratch")
    ap.add_argument("--mib", type=int, default=256)
    a = ap.parse_args()
    scratch = a.scratch or tempfile.mkdtemp(prefix="pelfry-drives-")
    rng = random.Random(1)

    # The carving file.
    dump = os.path.join(scratch, "dump.bin")
    size = a.mib << 20
    with open(dump, "wb") as f:
        f.write(os.urandom(size))
    with open(dump, "r+b") as f:
        for i in range(50):
            f.seek(rng.randrange(0, size - 2000))
            f.write(story(i))

    # The FAT32 image.
    disk = os.path.join(scratch, "disk.img")
    if shutil.which("sfdisk") and shutil.which("mkfs.fat") and shutil.which("mcopy"):
        subprocess.run("truncate -s %dM %s && echo 'start=2048, type=c' | sfdisk -q %s && "
                       "mkfs.fat -F 32 --offset 2048 %s %d >/dev/null 2>&1"
                       % (a.mib, disk, disk, disk, (a.mib - 1) * 1024), shell=True, check=True)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mmd", "-i", disk + "@@1M", "::GAMES"], env=env, check=True)
        for i in range(50):
            p = os.path.join(scratch, "S%02d.DAT" % i)
            open(p, "wb").write(story(i))
            subprocess.run(["mcopy", "-i", disk + "@@1M", p, "::GAMES/"], env=env, check=True)
            filler = os.path.join(scratch, "fill")
            open(filler, "wb").write(os.urandom(rng.randrange(size // 200, size // 100)))
            subprocess.run(["mcopy", "-o", "-i", disk + "@@1M", filler, "::F%02d.BIN" % i], env=env, check=True)
    else:
        disk = None

    # The ISO: 400 stories and filler, the filler making up the size.
    iso = os.path.join(scratch, "cd.iso")
    if shutil.which("genisoimage"):
        tree = os.path.join(scratch, "tree")
        for i in range(400):
            folder = os.path.join(tree, "Games %d" % (i // 50))
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, "Story number %03d.dat" % i), "wb").write(story(i))
        os.makedirs(os.path.join(tree, "data"), exist_ok=True)
        for i in range(40):
            open(os.path.join(tree, "data", "fill%02d.bin" % i), "wb").write(os.urandom(size // 40))
        subprocess.run(["genisoimage", "-quiet", "-R", "-J", "-o", iso, tree], check=True)
        shutil.rmtree(tree)
    else:
        iso = None

    # The adversarial file.
    adversarial = os.path.join(scratch, "adversarial.bin")
    unit = bytearray(64)
    unit[0] = 3
    unit[0x0E] = 0xFF
    unit[0x1C] = 1
    block = bytes(unit) * (1 << 18)
    with open(adversarial, "wb") as f:
        left = size
        while left:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))

    for name, path in (("FAT32 image", disk), ("random data, 50 stories", dump),
                       ("ISO 9660, 400 stories", iso), ("adversarial", adversarial)):
        if path is None:
            print("%-26s skipped: sfdisk, mkfs.fat, mtools or genisoimage missing" % name)
            continue
        subprocess.run("cat %s > /dev/null" % path, shell=True)  # into the page cache
        cat, _ = best("cat %s > /dev/null" % path)
        run, out = best("%s -l %s" % (a.pelfry, path))
        good = sum(1 for l in out.splitlines() if "\tgood\t" in l)
        print("%-26s cat %.3f s  pelfry -l %.3f s  %.2f x  good rows %d  peak RSS %.1f MiB"
              % (name, cat, run, run / cat, good, peak_rss_mib([a.pelfry, "-l", path])))

    r = subprocess.run([a.pelfry, "-l", "-r", "/usr/lib", "/usr/share"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    rows = r.stdout.decode(errors="replace").splitlines()[1:]
    false = [l for l in rows if "\tgood\t" in l]
    print("/usr/lib and /usr/share: %d rows, %d good (false)" % (len(rows), len(false)))
    for l in false[:20]:
        print("  " + l.split("\t")[0])
    if not a.scratch:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
