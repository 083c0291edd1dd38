#!/usr/bin/python3
"""Counts the includes between folders of core/ that climb against the start order
(core/app/modules.cc) and prints each climbing pair of units with the includes behind it.

    scripts/start-order-arrows.py [--markdown]

A unit is a folder of core/ whose module.h declares a module of the start order; a file
belongs to the deepest unit folder above it. Where a file stands: a store file (under a
store/ folder, or named store* or *_store*) at its unit's store-tier module, any other at
its unit's last module. Where an included header stands: a reads.h, a header of a face/
folder or a store header at its unit's first module, any other at its last. The frame
(core/frame and the units whose modules are all of the frame tier: the route tables, the
static files), the kit and folders without a module stand before all, core/app after all.
An include climbs when the header stands later than the file.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORE = os.path.join(ROOT, "core")
BEFORE_ALL, AFTER_ALL = -1, 10 ** 6
EARLY = ("core/frame", "core/kit")
# Store-tier modules of the composition root that build a domain's reads: they stand as that
# domain's store module.
BINDS = {"NewRecordReadsModule": "core/record"}


def start_order():
    """(namespace-qualified function, tier) of each entry, in order."""
    text = open(os.path.join(CORE, "app", "modules.cc"), encoding="utf-8").read()
    body = text.split("StartOrder()", 1)[1]
    return re.findall(r'\{"[^"]+",\s*([A-Za-z_:]+),\s*(kFrame|kStore|kLogic)\}', body)


def declared_modules():
    """Qualified name of each module function declared in a module.h of core/ → its folder."""
    found = {}
    for folder, _, files in os.walk(CORE):
        if "module.h" not in files:
            continue
        text = open(os.path.join(folder, "module.h"), encoding="utf-8").read()
        spaces = re.findall(r"^namespace ([A-Za-z_:]+) \{", text, re.M)
        for fn in re.findall(r"std::shared_ptr<(?:frame|app)::Module> (New[A-Za-z]*Module)\(", text):
            for ns in spaces:
                found[ns + "::" + fn] = os.path.relpath(folder, ROOT)
    return found


def units():
    """Folder → (first index, last index, first store-tier index or None); a unit whose
    modules are all of the frame tier stands before all."""
    declared = declared_modules()
    out, frame_only = {}, {}
    for index, (fn, tier) in enumerate(start_order()):
        folder = declared.get(fn) or BINDS.get(fn)
        if folder is None or folder.startswith("core/app"):
            continue
        first, last, store = out.get(folder, (index, index, None))
        if tier == "kStore" and store is None:
            store = index
        out[folder] = (min(first, index), max(last, index), store)
        frame_only[folder] = frame_only.get(folder, True) and tier == "kFrame"
    for folder, only in frame_only.items():
        if only:
            out[folder] = (BEFORE_ALL, BEFORE_ALL, None)
    return out


def unit_of(path, all_units):
    best = None
    for folder in all_units:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_store(path):
    name = os.path.basename(path)
    return "/store/" in path or name.startswith("store") or "_store" in name


def place(path, all_units, as_header):
    if path.startswith("core/app"):
        return None, AFTER_ALL
    if path.startswith(EARLY):
        return None, BEFORE_ALL
    unit = unit_of(path, all_units)
    if unit is None:
        return None, BEFORE_ALL
    first, last, store = all_units[unit]
    if as_header:
        early = os.path.basename(path) == "reads.h" or "/face/" in path or is_store(path)
        return unit, first if early else last
    return unit, (store if store is not None else last) if is_store(path) else last


def climbs():
    all_units = units()
    pairs = {}
    for folder, _, files in os.walk(CORE):
        for name in files:
            if not name.endswith((".cc", ".h")) or name.endswith("_test.cc") or "test_support" in name:
                continue
            path = os.path.relpath(os.path.join(folder, name), ROOT)
            unit, at = place(path, all_units, as_header=False)
            for line in open(os.path.join(ROOT, path), encoding="utf-8"):
                m = re.match(r'#include "(core/[^"]+)"', line)
                if not m or m.group(1).endswith(".pb.h"):
                    continue
                target_unit, target_at = place(m.group(1), all_units, as_header=True)
                if target_unit is None or target_unit == unit or target_at <= at:
                    continue
                source = unit or path.rsplit("/", 1)[0]
                pairs.setdefault((source, target_unit), []).append((path, m.group(1)))
    return pairs


def main():
    pairs = climbs()
    markdown = "--markdown" in sys.argv
    print("%d climbing pairs" % len(pairs))
    for (source, target), includes in sorted(pairs.items()):
        short = target[len("core/"):]
        if markdown:
            print("- `%s` → `%s`: %s" % (source, short, ", ".join(sorted({i[0] for i in includes}))))
        else:
            print("%s → %s" % (source, short))
            for path, header in includes:
                print("    %s includes %s" % (path, header))


if __name__ == "__main__":
    main()
