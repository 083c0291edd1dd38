// multipart/form-data bodies. The input is a Content-Type line, then the body. Each body
// is read three times: held in memory with its files in memory, spilled to a temporary
// file with every file read where it lies in it, and held in memory with every file in a
// temporary file of its own. The readings agree, a file name never
// leads out of the folder it is saved into, and no temporary file outlives its form,
// whether the reading ends in a form or in an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/http/body.h"
#include "lib/http/multipart.h"

namespace {

// A private temporary folder, so that what is left in it is ours.
std::filesystem::path temp_folder;

struct Part {
  std::string field, filename, content;
  bool operator==(const Part&) const = default;
};

struct Reading {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<Part> files;
  bool operator==(const Reading&) const = default;
};

std::optional<Reading> Read(std::string_view body_text, const std::string& boundary, size_t body_memory,
                            size_t file_memory) {
  http::Body body(body_memory);
  body.Append(body_text);
  try {
    http::MultipartForm form = http::MultipartForm::Parse(body, boundary, file_memory);
    Reading r;
    r.values.assign(form.values.begin(), form.values.end());
    for (const auto& [name, f] : form.files) {
      fuzz::Check(f.filename.find('/') == std::string::npos && f.filename != "." && f.filename != "..",
                  "a file name is one plain path element", f.filename);
      std::string content = f.ReadAll();
      fuzz::Check(content.size() == f.size(), "a file holds its size in bytes");
      r.files.push_back({f.field, f.filename, std::move(content)});
    }
    return r;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool TempFolderEmpty() { return std::filesystem::is_empty(temp_folder); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "multipart-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  temp_folder = pattern;
  ::setenv("TMPDIR", pattern.c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(temp_folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::Text(data, size);
  std::string boundary = http::MultipartBoundary(fuzz::NextLine(body));
  if (boundary.empty()) return 0;

  std::optional<Reading> in_memory = Read(body, boundary, http::Body::kDefaultMemoryLimit, http::Body::kDefaultMemoryLimit);
  fuzz::Check(TempFolderEmpty(), "a form held in memory writes no file");
  std::optional<Reading> on_disk = Read(body, boundary, 1, 0);
  fuzz::Check(TempFolderEmpty(), "no temporary file outlives its form");
  fuzz::Check(in_memory == on_disk, "a form reads the same in memory and from its spooled body");
  std::optional<Reading> copied = Read(body, boundary, http::Body::kDefaultMemoryLimit, 0);
  fuzz::Check(TempFolderEmpty(), "no temporary file outlives its form");
  fuzz::Check(in_memory == copied, "a form reads the same in memory and from temporary files of its own");
  return 0;
}
