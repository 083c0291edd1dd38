/*
 * Reads the test setup from the environment and makes temporary folders for the tests.
 */
#include "lib/testing/servers.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

std::optional<std::string> ServerAddress(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool InCI() {
  const char* v = std::getenv("CI");
  // Only the exact text "true" counts; a value such as "1" does not.
  return v != nullptr && std::string(v) == "true";
}

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern then holds the path of the new folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace testing_support
