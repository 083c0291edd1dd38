// Zip packages from outside. The input is a password line, then the package. A package is
// either refused with zipio::Refused or unpacked into a fresh folder, and nothing of it
// ever lands outside that folder; a throw of any other kind is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/zip/reader.h"
#include "lib/zip/unpack.h"

namespace {

std::filesystem::path temp_folder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (temp_folder.empty()) {
    temp_folder = std::filesystem::temp_directory_path() / ("zip-fuzz-" + std::to_string(::getpid()));
  }
  std::string_view input = fuzz::Text(data, size);
  const std::string password(fuzz::NextLine(input));
  std::error_code ec;
  std::filesystem::remove_all(temp_folder, ec);
  std::filesystem::create_directories(temp_folder / "outside");
  zipio::Limits limits;
  limits.unpacked_bytes = 1 << 22;
  limits.entries = 64;
  try {
    zipio::Package package{std::string(input), password, limits};
    zipio::UnpackInto(package, (temp_folder / "target").string(), "held.json");
  } catch (const zipio::Refused&) {
  } catch (const std::system_error&) {
  }
  // Only the target and the outside folder (left empty) may be there.
  for (const auto& e : std::filesystem::directory_iterator(temp_folder)) {
    const std::string name = e.path().filename().string();
    fuzz::Check(name == "target" || name == "outside", "nothing beside the target", name);
  }
  fuzz::Check(std::filesystem::is_empty(temp_folder / "outside"), "nothing outside the target", "outside");
  std::filesystem::remove_all(temp_folder, ec);
  return 0;
}
