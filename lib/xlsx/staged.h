// An uploaded workbook staged on disk for the reader: a name of the service's own (a new
// UUID and ".xlsx", never the upload's name), created exclusively and readable by the
// service alone (0600), and removed when the value goes, on every way out.
#pragma once

#include <string>
#include <string_view>

namespace xlsx {

class Staged {
 public:
  // Writes the bytes under `folder` (made with mode 0755 when missing); throws
  // std::runtime_error when the folder or the file cannot be made or written.
  Staged(const std::string& folder, std::string_view bytes);
  ~Staged();
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace xlsx
