#!/usr/bin/env python3
"""Compiles each source file on its own, and each header alone in a file of its own.

Unity batches let a file use what an earlier file of its batch included; this finds such
misses before a build without batches does. By default it checks the files changed since a
commit (main, or HEAD~1 on main) and the uncommitted ones; --all checks every file.

    scripts/check-includes.py [--all] [--since REV] [--build DIR] [-j N] [FILE ...]
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("lib/", "core/", "platform/", "cmd/", "bench/", "fuzz/")


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], check=True, capture_output=True,
                          text=True).stdout


def changed_files(since):
    names = set(git("diff", "--name-only", since).split())
    names |= set(git("ls-files", "--others", "--exclude-standard").split())
    return names


def default_since():
    branch = git("rev-parse", "--abbrev-ref", "HEAD").strip()
    return "HEAD~1" if branch == "main" else git("merge-base", "HEAD", "main").strip()


def configure(build):
    """A build folder without unity batches, its generated headers made."""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_UNITY_BUILD=OFF",
                        "-DCORE_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    # The protocol code is the one generated header the sources include.
    subprocess.run(["cmake", "--build", build, "--target", "core_platform_proto_gen"],
                   check=True, stdout=subprocess.DEVNULL)


def syntax_only(command):
    """The compile command with its object output replaced by a syntax check."""
    words = shlex.split(command)
    if os.path.basename(words[0]) == "ccache":
        words = words[1:]
    out = []
    skip = False
    for w in words:
        if skip:
            skip = False
            continue
        if w in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if w in ("-MD", "-MMD", "-c"):
            continue
        out.append(w)
    return out + ["-fsyntax-only"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--all", action="store_true", help="every source and header")
    ap.add_argument("--since", help="check the files changed since this commit")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-includes"))
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("files", nargs="*", help="check these files only")
    args = ap.parse_args()

    configure(args.build)
    with open(os.path.join(args.build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_file = {}
    for e in entries:
        path = os.path.relpath(os.path.join(e["directory"], e["file"]), ROOT)
        by_file[path] = e
    # A header borrows the flags of a source beside it (or, failing that, any source).
    dir_flags = {}
    for path, e in by_file.items():
        dir_flags.setdefault(os.path.dirname(path), e)
    fallback = next((e for p, e in by_file.items() if p.startswith("core/")), None)

    def includer(header):
        """The flags of a source beside the header that includes it: its include paths are
        the ones the header needs (generated code among them)."""
        line = '#include "%s"' % header
        for path, e in by_file.items():
            if os.path.dirname(path) != os.path.dirname(header):
                continue
            with open(os.path.join(ROOT, path), errors="replace") as f:
                if line in f.read():
                    return e
        return None

    if args.files:
        candidates = set(os.path.relpath(os.path.abspath(p), ROOT) for p in args.files)
    elif args.all:
        candidates = set(git("ls-files").split())
    else:
        candidates = changed_files(args.since or default_since())
    files = sorted(p for p in candidates if p.startswith(SOURCE_DIRS)
                   and p.endswith((".cc", ".h")) and os.path.exists(os.path.join(ROOT, p)))

    tmp = tempfile.mkdtemp(prefix="check-includes.")
    jobs = []
    for p in files:
        if p.endswith(".cc"):
            e = by_file.get(p)
            if e is None:
                continue  # not part of this build (the fuzz targets build with clang)
            jobs.append((p, syntax_only(e["command"]), e["directory"]))
        else:
            e = includer(p) or dir_flags.get(os.path.dirname(p)) or fallback
            unit = os.path.join(tmp, p.replace("/", "_") + ".cc")
            with open(unit, "w") as f:
                f.write('#include "%s"\n' % p)
            words = syntax_only(e["command"])
            words[-2] = unit  # the source file stands before -fsyntax-only
            jobs.append((p, words, e["directory"]))

    def run(job):
        path, words, cwd = job
        r = subprocess.run(words, cwd=cwd, capture_output=True, text=True)
        return path, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=args.j) as pool:
        for path, code, err in pool.map(run, jobs):
            if code != 0:
                failed += 1
                print("check-includes: %s does not compile on its own\n%s" % (path, err))
    print("check-includes: %d files, %d failed" % (len(jobs), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
