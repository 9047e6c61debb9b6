#!/usr/bin/env python3
"""Lists every #include in src/ that runs upward and fails on one.

Each folder of src/ has a rank; a file may include a header of its own
folder or of a folder with a lower rank, never one with a higher rank.
Folders with the same rank (config and transport; discovery and upload)
form one layer and may include each other. The public header "tarvex.h"
is below everything and may be included anywhere. Only the platform layer
includes operating-system headers; those are angle-bracket includes and
not checked here.

    platform 0 < foundation 1 < tls 2 < proxy 3 < config = transport 4
      < runtime 5 < engine 6 < discovery = upload 7 < api 8

Usage: check_layers.py [repository root]; exit status 1 on an upward
include, 2 on a file or included folder that has no rank.
"""
import os
import re
import sys

RANKS = {
    "platform": 0,
    "foundation": 1,
    "tls": 2,
    "proxy": 3,
    "config": 4,
    "transport": 4,
    "runtime": 5,
    "engine": 6,
    "discovery": 7,
    "upload": 7,
    "api": 8,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The first component of a path inside src/."""
    return path.split("/", 1)[0]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    upward = []
    unranked = []
    checked = 0
    for base, _dirs, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            full = os.path.join(base, name)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            own = folder_of(rel)
            if own not in RANKS:
                unranked.append(f"{rel}: folder {own!r} has no rank")
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    checked += 1
                    if "/" not in target:
                        if target != "tarvex.h":
                            unranked.append(f"src/{rel}:{number}: \"{target}\" names no folder")
                        continue
                    other = folder_of(target)
                    if other not in RANKS:
                        unranked.append(f"src/{rel}:{number}: \"{target}\": folder {other!r} has no rank")
                        continue
                    if RANKS[other] > RANKS[own]:
                        upward.append(f"src/{rel}:{number}: {own} ({RANKS[own]}) includes "
                                      f"\"{target}\" of {other} ({RANKS[other]})")
    for line in upward + unranked:
        print(line)
    if upward:
        print(f"layers: {len(upward)} upward include(s) in {checked} checked")
        return 1
    if unranked:
        print(f"layers: {len(unranked)} include(s) or file(s) without a rank")
        return 2
    print(f"layers: {checked} includes checked, none runs upward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
