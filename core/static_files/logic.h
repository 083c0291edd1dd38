// The static file tree: which file under the folder a request path names. Files only, no
// directory listings, nothing outside the folder (no ".." segments, no symbolic links
// that lead out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace static_files::logic {

class Files {
 public:
  // `root`: the folder served (the FileServer entry of the FileServer settings); empty
  // serves no files.
  explicit Files(std::string root) : root_(std::move(root)) {}

  // The file under the root that the request path names, or empty text when there is
  // none or it lies outside the root (after resolving symbolic links).
  std::string Resolve(const std::string& request_path) const;

 private:
  std::string root_;
};

// The content type of a file name by its extension; kUnknownType for any other.
inline constexpr const char* kUnknownType = "application/octet-stream";
std::string ContentTypeOf(const std::string& name);
// Whether a browser runs script in a file of this name (HTML, XHTML, XML, SVG).
bool RunsScript(const std::string& name);

// What a request's "Range" field asks of a file of `size` bytes. One range only
// ("bytes=a-b", "bytes=a-", "bytes=-n"): a field that is empty, malformed or asks for
// several ranges is ignored (the whole file); a first byte at or past the end, or an
// empty suffix, cannot be met (416); an end past the file is cut at its last byte.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t offset = 0, length = 0;
};
ByteRange ParseRange(std::string_view field, std::uint64_t size);

}  // namespace static_files::logic
