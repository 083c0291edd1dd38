// What a shell command prints (its standard output and error), for the tests that check a
// written file with an independent reader.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace testing_support {

inline std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

}  // namespace testing_support
