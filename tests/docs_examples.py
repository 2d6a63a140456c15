#!/usr/bin/env python3
"""Every example in the README and the manual pages is one that the demo
really runs, with its output as shown.

    docs_examples.py SOURCE_DIR BUILD_DIR

Runs scripts/demo against BUILD_DIR and checks that the lines of every
example block (a block whose first line is a "$ command") appear in the
demo's output in the same order.  Lines with "..." stand for output left
out.  The drive example is run by the drive reader's own end-to-end test.
"""
import os
import re
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
demo = subprocess.run(["sh", "scripts/demo", os.path.relpath(build, source)], cwd=source,
                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if demo.returncode != 0:
    print(demo.stdout)
    sys.exit("demo failed")
out = demo.stdout.split("\n")


def readme_blocks(text):
    block = []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        else:
            if block and block[0].startswith("$ "):
                yield block
            block = []


def man_blocks(text):
    inside, block = False, []
    for line in text.split("\n"):
        if line == ".nf":
            inside, block = True, []
        elif line == ".fi":
            inside = False
            if block and block[0].startswith("$ "):
                yield block
        elif inside:
            yield_line = line.replace("\\&", "").replace("\\e", "\\")
            block.append(re.sub(r"\\f[BIRP]", "", yield_line))


def check(name, block):
    if any(l.startswith("$ pelfry q:") for l in block):
        return True
    at = 0
    for line in block:
        if "..." in line and not line.startswith("Writing"):
            continue
        try:
            at = out.index(line, at) + 1
        except ValueError:
            print(f"{name}: not in the demo's output (in this order): {line!r}")
            return False
    return True


ok = True
count = 0
for path in ["README.md"]:
    for block in readme_blocks(open(os.path.join(source, path)).read()):
        count += 1
        ok &= check(path, block)
for page in ["pelfry", "tallique", "fluxmill"]:
    path = os.path.join("docs", page + ".1")
    for block in man_blocks(open(os.path.join(source, path)).read()):
        count += 1
        ok &= check(path, block)
print(f"{count} example blocks checked")
sys.exit(0 if ok else 1)
