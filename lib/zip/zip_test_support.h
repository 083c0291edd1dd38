// What the package tests share: a scratch folder, files in it, packages made by other
// writers (python3's zipfile, 7-Zip) and the reading of a package by 7-Zip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/testing/servers.h"

namespace zipio::testing {

class Scratch {
 public:
  Scratch() : root_(testing_support::MakeTempDir("zip-test")) {}
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a python3 program with `zipfile` imported and `out` naming the package it
  // writes; answers the package's bytes.
  std::string Python(const std::string& program) const {
    const std::string script = Path("make.py");
    std::ofstream(script) << "import zipfile, sys\nout = sys.argv[1]\n" << program << "\n";
    const std::string package = Path("made.zip");
    std::filesystem::remove(package);
    EXPECT_EQ(std::system(("python3 " + script + " " + package).c_str()), 0) << program;
    return Read("made.zip");
  }

 private:
  std::string root_;
};

// Whether 7-Zip tests the package whole (with the password, when one is given).
inline bool SevenZipAccepts(const Scratch& scratch, const std::string& package, const std::string& password) {
  scratch.Write("7z-check.zip", package);
  const std::string command = "7zz t -bso0 -bsp0 -bse0 -p'" + password + "' " + scratch.Path("7z-check.zip");
  return std::system(command.c_str()) == 0;
}

}  // namespace zipio::testing
