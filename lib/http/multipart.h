// multipart/form-data bodies: text fields and uploaded files. File contents stay in
// memory while the form's total stays under the memory budget (32 MiB); the rest go to
// temporary files that the form removes when it is destroyed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/body.h"
#include "lib/http/headers.h"

namespace http {

class FormFile {
 public:
  std::string field;
  std::string filename;
  Headers header;

  size_t size() const { return size_; }
  bool in_memory() const { return temp_path_.empty(); }
  std::string ReadAll() const;
  // Copies the content to `path` (created or truncated).
  void SaveTo(const std::string& path) const;

 private:
  friend class MultipartForm;
  size_t size_ = 0;
  std::string content_;
  std::string temp_path_;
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
