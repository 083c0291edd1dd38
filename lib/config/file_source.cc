/*
 * Loads configuration from one file, or from the files directly inside a directory, merged in the
 * order of their names. The extension selects the decoder, so a file with an unsupported one stops
 * the load.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/config/document.h"
#include "lib/config/error.h"
#include "lib/config/sources.h"
#include "lib/format/sprintf.h"

namespace config {
namespace {

Tree LoadOneFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw Error(format::Sprintf("open %s: %s", file.string(), std::strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  // The view from ExtensionOf points into the temporary file name, which lives until this whole
  // statement ends.
  return DecodeDocument(ExtensionOf(file.filename().string()), text.str(), file.string());
}

}  // namespace

Tree LoadFileSource(const std::string& path) {
  std::error_code ec;
  // A path that cannot be examined also counts as no directory, and opening it then reports the
  // reason.
  if (!std::filesystem::is_directory(path, ec)) return LoadOneFile(path);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.') || entry.is_directory(ec)) continue;
    files.push_back(entry.path());
  }
  if (ec) throw Error(format::Sprintf("read %s: %s", path, ec.message()));
  // Directory iteration has no fixed order. Names compare as text, so "10.yaml" comes before
  // "9.yaml".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });
  Tree merged;
  for (const auto& file : files) MergeInto(merged, LoadOneFile(file));
  return merged;
}

}  // namespace config
