#!/usr/bin/env python3
"""Counts the compile units (each .cc of the tree, as a build without unity batches compiles
them) whose includes, followed from the source root, reach each named header: what a touch
of that header rebuilds. Needs no build; generated headers (the protocol stubs) are not
followed. The figure in brackets counts the production units alone (no tests, test support,
benchmarks or fuzz targets).

Usage: scripts/include-reach.py [--list] header...
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("lib", "core", "platform", "cmd", "bench", "fuzz")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def units():
    for top in FOLDERS:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if name.endswith(".cc"):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def production(unit):
    name = os.path.basename(unit)
    return not (unit.startswith(("bench/", "fuzz/")) or name.endswith("_test.cc") or "test_support" in name)


def main(argv):
    listing = "--list" in argv
    headers = [a for a in argv if a != "--list"]
    direct = {}

    def includes(path):
        if path not in direct:
            try:
                text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
            except OSError:
                text = ""
            here = os.path.dirname(path)
            found = []
            for inc in INCLUDE.findall(text):
                for candidate in (inc, os.path.normpath(os.path.join(here, inc))):
                    if os.path.isfile(os.path.join(ROOT, candidate)):
                        found.append(candidate)
                        break
            direct[path] = found
        return direct[path]

    closure = {}
    all_units = sorted(units())
    for unit in all_units:
        seen, todo = set(), [unit]
        while todo:
            for inc in includes(todo.pop()):
                if inc not in seen:
                    seen.add(inc)
                    todo.append(inc)
        closure[unit] = seen
    for header in headers:
        hit = [u for u in all_units if header in closure[u]]
        prod = [u for u in hit if production(u)]
        print(f"{len(hit)} of {len(all_units)} ({len(prod)} production) {header}")
        if listing:
            for u in prod:
                print("  " + u)


if __name__ == "__main__":
    main(sys.argv[1:])
