#!/usr/bin/python3
"""Checks what scripts/long-functions.py measures on a small C++ file with the traps a
lexical scan meets: braces in strings, raw strings and comments, lambdas and local classes
inside a body, member functions inside a class, constructors with initialiser lists,
control blocks and initialiser braces at namespace level, and test files left out.
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "long-functions.py")

SOURCE = r'''#include <string>
#define BLOCK { {
namespace a::b {
namespace {
const int kTable[] = {1, 2, 3};
struct Point { int x = 0; };
}  // namespace

// A comment with braces: } } {
std::string Texts(int n) {
  std::string s = "}}{";
  const char* raw = R"x(} { "quoted" })x";
  char brace = '}';
  auto f = [&](int k) {
    if (k) { return k; }
    return 0;
  };
  struct Local { int Get() { return 1; } };
  return s + raw + brace + std::to_string(f(n) + Local().Get());
}

class Widget {
 public:
  Widget(int a, int b)
      : a_(a), b_{b} {
    for (int i = 0; i < 2; ++i) {
      a_ += i;
    }
  }
  int Sum() const { return a_ + b_; }

 private:
  int a_, b_;
};

template <class T>
T Twice(const T& t)
{
  return t + t;
}

}  // namespace a::b
'''


def load():
    found = importlib.util.spec_from_file_location("long_functions", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def main():
    module = load()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "sample.cc")
        with open(path, "w", encoding="utf-8") as f:
            f.write(SOURCE)
        found = {name: (length, line) for length, name, line in module.functions(path)}
        # (length in lines, first line): the signature's line to the closing brace.
        expected = {
            "Texts": (11, 10),
            "Widget": (6, 24),
            "Sum": (1, 30),
            "Twice": (5, 36),
        }
        if found != expected:
            fail(f"measured {sorted(found.items())}, expected {sorted(expected.items())}")

        # The command line: over the limit, longest first, exit 1; test files only on request.
        with open(os.path.join(folder, "sample_test.cc"), "w", encoding="utf-8") as f:
            f.write("void Long() {\n" + "  int x = 0;\n" * 40 + "}\n")
        out = subprocess.run([sys.executable, SCRIPT, "--limit", "6", folder], capture_output=True, text=True)
        if out.returncode != 1 or out.stdout.split() != ["11", f"{path}:10", "Texts"]:
            fail(f"limit 6: status {out.returncode}, {out.stdout!r}")
        out = subprocess.run([sys.executable, SCRIPT, "--limit", "6", "--tests", folder], capture_output=True,
                             text=True)
        if not out.stdout.startswith("   42  ") or "Long" not in out.stdout:
            fail(f"--tests: {out.stdout!r}")
        out = subprocess.run([sys.executable, SCRIPT, "--limit", "20", "--exclude", path, folder],
                             capture_output=True, text=True)
        if out.returncode != 0 or out.stdout:
            fail(f"nothing over 20 lines: status {out.returncode}, {out.stdout!r}")
    print("ok")


if __name__ == "__main__":
    main()
