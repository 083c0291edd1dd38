// The uploaded file part "file" of a request where the frame left it (in memory, or a
// stretch of the spooled body on disk) as a files::Source, for the handlers of the media
// library, the category media and the SVG library. A missing or unreadable part is the
// shared bad request with the reader's text.
#pragma once

#include <string>
#include <string_view>

#include "lib/files/dir.h"

namespace http {
class Context;
class FormFile;
}  // namespace http

namespace media_library::handler {

struct UploadedFile {
  const http::FormFile* file = nullptr;
  std::string name;   // the file name the client gave
  std::string_view bytes;  // the content when it is in memory (the form's own)
  ::files::Source on_disk;
  // The content as a source (a view of `bytes` when it is in memory).
  ::files::Source Source() const {
    ::files::Source s = on_disk;
    if (s.fd < 0) {
      s.bytes = bytes;
      s.size = static_cast<int64_t>(bytes.size());
    }
    return s;
  }
};

// Valid while the request lives.
UploadedFile UploadOf(http::Context& c);

}  // namespace media_library::handler
