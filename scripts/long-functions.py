#!/usr/bin/env python3
"""Prints the C++ functions longer than a limit, longest first.

usage: scripts/long-functions.py [--limit N] [--exclude DIR]... [--tests] [PATH...]

PATH defaults to core/; --limit defaults to 150 lines; test files (*_test.cc) count only
with --tests. A function's length runs from the
first line of its signature to its closing brace, so it is what a reader scrolls through.
The scan is lexical (comments, strings and preprocessor lines blanked, braces matched):
a body is a brace block at namespace or class level that follows a parameter list, and
lambdas and local classes count towards the function around them. Exits 1 when any
function is over the limit, so the figure can guard a build step.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cc", ".cpp", ".h", ".hpp")
# Words that open a block whose inside is again declarations, not a body.
SCOPE_WORDS = re.compile(r"\b(namespace|class|struct|union|enum)\b[^;(){}]*$|\bextern\s*$")
# A constructor's member-initialiser list after its parameters, and a brace in it that
# initialises a member (the body's brace follows a ")" or "}", or a specifier word).
INITIALISER = re.compile(r"\)\s*(?:noexcept\s*)?:(?!:)")
MEMBER_BRACE = re.compile(r"[\w>]\s*$")
SPECIFIERS = re.compile(r"\b(?:const|noexcept|override|final|mutable)\s*$")
# Blanks and access specifiers before a declaration.
ACCESS = re.compile(r"(?:\s|\b(?:public|private|protected)\s*:(?!:))*")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof"}


def blank_out(text):
    """The text with comments, string and character literals and preprocessor lines
    replaced by blanks, newlines kept, so offsets and line numbers still hold."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        ch = text[i]
        if at_line_start and ch in " \t":
            out.append(ch)
            i += 1
            continue
        if at_line_start and ch == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'R"([^()\\ ]{0,16})\(', text[i:i + 20])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + len(raw.group(0)))
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if ch == '"' or (ch == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != ch and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if ch == "\n":
            at_line_start = True
        out.append(ch)
        i += 1
    return "".join(out)


def matching_brace(text, start):
    """The offset of the brace that closes the one at `start` (the end when none does)."""
    depth = 0
    for k in range(start, len(text)):
        if text[k] == "{":
            depth += 1
        elif text[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    return len(text)


def function_name(head):
    """The function's name from the text before its body, or None when the block is no
    function body (a scope, an initialiser, a control statement)."""
    head = head.strip()
    if not head or SCOPE_WORDS.search(head):
        return None
    # A constructor's name and parameters stand before its member-initialiser list.
    initialiser = INITIALISER.search(head)
    if initialiser:
        head = head[:initialiser.start() + 1]
    # The parameter list is the last top-level "(...)"; what follows it is specifiers.
    depth = 0
    close = -1
    for k in range(len(head) - 1, -1, -1):
        c = head[k]
        if c in ")]}":
            if depth == 0 and c == ")":
                close = k
                break
            depth += 1
        elif c in "([{":
            depth -= 1
    if close < 0:
        return None
    # Find the matching "(" of the parameter list that ends at `close`.
    depth = 0
    for k in range(close, -1, -1):
        if head[k] == ")":
            depth += 1
        elif head[k] == "(":
            depth -= 1
            if depth == 0:
                name = re.search(r"([~\w:<>,\s]*?[~\w>]|operator\s*\S+)\s*$", head[:k])
                if not name:
                    return None
                words = name.group(1).split()
                if not words:
                    return None
                last = words[-1]
                if last.split("::")[-1] in CONTROL_WORDS:
                    return None
                return last
    return None


def functions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    clean = blank_out(text)
    found = []
    # The stack holds, per open brace, whether its inside is declarations (True) or code.
    stack = []
    head_start = 0  # where the declaration being read began
    body = None      # (name, first line, depth) of the body being read
    skip_to = -1  # the end of an initialiser brace of a member-initialiser list
    for i, ch in enumerate(clean):
        if i < skip_to:
            continue
        if ch == "{":
            if body is None and all(stack):
                head = clean[head_start:i]
                if INITIALISER.search(head) and MEMBER_BRACE.search(head) and not SPECIFIERS.search(head):
                    skip_to = matching_brace(clean, i) + 1
                    continue
                name = function_name(head)
                if name:
                    lead = ACCESS.match(head)
                    first = clean.count("\n", 0, head_start + lead.end()) + 1
                    body = (name, first, len(stack))
                    stack.append(False)
                    continue
                stack.append(bool(SCOPE_WORDS.search(head.strip())) or head.strip().endswith("extern"))
            else:
                stack.append(False)
            head_start = i + 1
        elif ch == "}":
            if stack:
                stack.pop()
            if body is not None and len(stack) == body[2]:
                last = clean.count("\n", 0, i) + 1
                found.append((last - body[1] + 1, body[0], body[1]))
                body = None
            head_start = i + 1
        elif ch == ";" and body is None:
            head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", default=["core"])
    parser.add_argument("--limit", type=int, default=150)
    parser.add_argument("--exclude", action="append", default=[], help="a folder left out")
    parser.add_argument("--tests", action="store_true", help="count the *_test.cc files too")
    args = parser.parse_args()
    excluded = [os.path.normpath(e) for e in args.exclude]

    def kept(path):
        norm = os.path.normpath(path)
        if not args.tests and norm.endswith("_test.cc"):
            return False
        return not any(norm == e or norm.startswith(e + os.sep) for e in excluded)

    long_ones = []
    for root in args.paths:
        walk = [(os.path.dirname(root), [], [os.path.basename(root)])] if os.path.isfile(root) else os.walk(root)
        for folder, dirs, files in walk:
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if name.endswith(SOURCE_SUFFIXES) and kept(path):
                    for length, func, line in functions(path):
                        if length > args.limit:
                            long_ones.append((length, f"{path}:{line}", func))
    long_ones.sort(key=lambda f: (-f[0], f[1]))
    for length, where, func in long_ones:
        print(f"{length:5d}  {where}  {func}")
    print(f"{len(long_ones)} function(s) over {args.limit} lines", file=sys.stderr)
    return 1 if long_ones else 0


if __name__ == "__main__":
    sys.exit(main())
