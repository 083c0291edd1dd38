// multipart/form-data bodies: text fields and uploaded files. File contents stay in
// memory while the form's total stays under the memory budget (32 MiB); the rest stay on
// disk: read where they lie in a body spooled to its temporary file, else written to
// temporary files that the form removes when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/body.h"
#include "lib/http/headers.h"

namespace http {

namespace multipart_detail {
struct Spool;  // an open file holding uploads
}

class FormFile {
 public:
  std::string field;
  std::string filename;
  Headers header;

  size_t size() const { return size_; }
  bool in_memory() const { return file_ == nullptr; }
  std::string ReadAll() const;
  // The content of a part held in memory, without a copy (empty for one on disk); valid
  // while the form lives.
  std::string_view InMemory() const { return content_; }
  // Copies the content to `path` (created or truncated).
  void SaveTo(const std::string& path) const;

  // Where a content on disk lies: `size()` bytes from `offset` on in an open file (the
  // request's spooled body, or a temporary file of the form's own), open while the form
  // lives, so that a reader of files takes it in place instead of a copy in memory. The
  // descriptor is -1 for a content in memory.
  struct Stretch {
    int fd = -1;
    uint64_t offset = 0;
  };
  Stretch OnDisk() const;

 private:
  friend class MultipartForm;
  size_t size_ = 0;
  std::string content_;
  std::shared_ptr<const multipart_detail::Spool> file_;
  uint64_t offset_ = 0;
};

class MultipartForm {
 public:
  MultipartForm() = default;
  MultipartForm(MultipartForm&&) = default;
  MultipartForm& operator=(MultipartForm&&) = default;
  ~MultipartForm();

  // Parses a whole body; throws std::invalid_argument on a malformed one.
  static MultipartForm Parse(const Body& body, std::string_view boundary, size_t max_memory = Body::kDefaultMemoryLimit);

  std::string Value(std::string_view name) const;
  const FormFile* File(std::string_view name) const;

  std::multimap<std::string, std::string, std::less<>> values;
  std::multimap<std::string, FormFile, std::less<>> files;
};

// The boundary parameter of a multipart/form-data content type, or empty text.
std::string MultipartBoundary(std::string_view content_type);

}  // namespace http
