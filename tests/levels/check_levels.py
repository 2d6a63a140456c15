#!/usr/bin/env python3
"""The include check of the levels.

The build records each level's library, its folders and the levels it may
use (levels.tsv, written by CMake from the pelfry_level() calls).  Every
#include "..." of a source or header in a level's folders must name a file
of the same level or of one of the levels it declares; a level's declared
levels must themselves form no cycle.  Anything else is reported, one line
per include, with the file and line, and the exit status is 1.

    check_levels.py LEVELS.TSV SOURCE_ROOT [--plant FILE:INCLUDE ...]

--plant adds an include to a file as if it were written there (the test
uses it to show that an upward include is caught without touching the
tree).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_levels(path):
    levels = {}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        name, dirs, deps = (line.split("\t") + ["", ""])[:3]
        levels[name] = ([d for d in dirs.split(",") if d], [d for d in deps.split(",") if d])
    return levels


def level_of(path, folders):
    """The level whose folder holds path (the longest folder that does)."""
    best = None
    for folder, level in folders.items():
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best[0])):
            best = (folder, level)
    return best[1] if best else None


def cycles(levels):
    state, found = {}, []

    def visit(name, trail):
        state[name] = "open"
        for dep in levels[name][1]:
            if dep not in levels:
                continue
            if state.get(dep) == "open":
                found.append(" -> ".join(trail[trail.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, trail + [dep])
        state[name] = "done"

    for name in levels:
        if name not in state:
            visit(name, [name])
    return found


def main(argv):
    args, plants = [], []
    i = 1
    while i < len(argv):
        if argv[i] == "--plant" and i + 1 < len(argv):
            plants.append(argv[i + 1].split(":", 1))
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 2:
        print(__doc__.strip().splitlines()[-6], file=sys.stderr)
        return 2
    levels = read_levels(args[0])
    root = args[1]
    folders = {d: name for name, (dirs, _) in levels.items() for d in dirs}
    problems = []

    for name, (_, deps) in levels.items():
        for dep in deps:
            if dep not in levels:
                problems.append(f"level {name} declares {dep}, which is no level")
    for cycle in cycles(levels):
        problems.append(f"the levels form a cycle: {cycle}")

    includes = []  # (file, line number, included path)
    for folder in sorted(folders):
        for base, _, names in os.walk(os.path.join(root, folder)):
            for n in sorted(names):
                if not n.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(base, n), root).replace(os.sep, "/")
                with open(os.path.join(base, n), encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if m:
                            includes.append((path, number, m.group(1)))
    for path, target in plants:
        includes.append((path, 0, target))

    checked = 0
    for path, number, target in includes:
        own = level_of(path, folders)
        if own is None:
            continue
        checked += 1
        where = f"{path}:{number}" if number else f"{path} (planted)"
        if not os.path.exists(os.path.join(root, target)) and not os.path.exists(
                os.path.join(root, os.path.dirname(path), target)):
            problems.append(f"{where}: includes {target}, which is no file of the tree")
            continue
        theirs = level_of(target, folders)
        if theirs is None:
            problems.append(f"{where}: level {own} includes {target}, which belongs to no level")
        elif theirs != own and theirs not in levels[own][1]:
            problems.append(f"{where}: level {own} includes {target} of level {theirs}, "
                            f"which {own} does not declare ({', '.join(levels[own][1]) or 'none'})")

    for p in problems:
        print(p)
    print(f"{checked} includes of {len(levels)} levels checked, {len(problems)} outside their levels")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
