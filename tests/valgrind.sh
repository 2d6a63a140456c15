#!/bin/sh
# Runs each program end to end under valgrind on at least one image of every
# machine, and fails on the first memory error or leak.  By hand (CI skips
# it for time):
#
#     tests/valgrind.sh [BUILD_DIR]      (default build/test)
#
# BUILD_DIR is a normal (not sanitized) build with the tests: it holds
# pelfry, tallique, fluxmill and tests/make_samples, which writes the disk
# images from samples/lantern.z3 with the test fixture writers.  The seeds of
# fuzz/corpus are run as well, through the fuzz targets' entry points in the
# corpus replay test.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/test}" && pwd)
command -v valgrind >/dev/null || { echo "valgrind not installed (package valgrind)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
runs=0
# vg EXPECTED_STATUS PROGRAM ARGS...: the program's own status must be as
# expected, and valgrind must have nothing to say (its status would be 99).
vg() {
    expected=$1
    shift
    runs=$((runs + 1))
    status=0
    valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --log-file=vg.log \
        "$build/$@" >out.txt 2>err.txt || status=$?
    if [ "$status" -ne "$expected" ] || [ -s vg.log ]; then
        failures=$((failures + 1))
        echo "FAIL (status $status, expected $expected): $*"
        cat vg.log
    else
        echo "ok: $*"
    fi
}

"$build/tests/make_samples" "$top/samples/lantern.z3" "$work" >/dev/null

# pelfry: every machine, the generic scan, and a few failures.
for image in apple.dsk apple.po atari.atr c64.d64 cpc.dsk amiga.adf; do
    vg 0 pelfry "$image" story.dat
done
# Variants converted before the reader runs: no header, error bytes, a
# 2MG whose data runs past its end.
tail -c +17 atari.atr > atari.xfd
vg 0 pelfry atari.xfd story.dat
{ cat c64.d64; head -c 683 /dev/zero | tr '\0' '\5'; } > errors.d64
vg 0 pelfry errors.d64 story.dat
{ printf '2IMGtest@\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0@\0\0\0\0\060\2\0'; head -c 32 /dev/zero; head -c 1000 apple.dsk; } > short.2mg
vg 1 pelfry short.2mg story.dat
vg 0 fluxmill oric.mfm oric.dsk
vg 0 pelfry oric.dsk story.dat
cp oric.mfm unconverted.dsk
vg 1 pelfry unconverted.dsk story.dat
head -c 3000 /dev/urandom > archive.bin
cat "$top/samples/lantern.z3" >> archive.bin
vg 0 pelfry archive.bin story.dat
vg 1 pelfry archive.bin archive.bin other.dat
vg 1 pelfry missing.dsk story.dat
vg 1 pelfry
vg 1 pelfry q: story.dat

# fluxmill: the usage, a damaged image, an existing output.
vg 1 fluxmill
head -c 20000 oric.mfm > short.mfm
vg 0 fluxmill short.mfm short.dsk
vg 1 fluxmill oric.mfm oric.dsk

# tallique: a plain story, a zip (stored and deflated), a damaged one, and
# the rename.
cp "$top/samples/lantern.z3" lantern.dat
vg 0 tallique -i lantern.dat
if command -v zip >/dev/null; then
    zip -q -0 stored.zip lantern.dat
    zip -q -9 deflated.zip lantern.dat
    vg 0 tallique -i stored.zip
    vg 0 tallique -i deflated.zip
    head -c 300 deflated.zip > broken.zip
    vg 1 tallique -i broken.zip
    vg 0 tallique deflated.zip
fi
vg 1 tallique -i missing.dat
vg 0 tallique lantern.dat

# The fuzz corpora, through the fuzz targets' entry points.
if [ -x "$build/tests/test_fuzz_replay" ]; then
    vg 0 tests/test_fuzz_replay --gtest_brief=1
fi

echo "$runs runs under valgrind, $failures failed"
[ "$failures" -eq 0 ]
