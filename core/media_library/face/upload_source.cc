/*
 * Finds the form part "file" and records where its content lies, so the caller gets a view into
 * the request rather than a copy of the content.
 */
#include "core/media_library/face/upload_source.h"

#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"

namespace media_library::handler {

UploadedFile UploadOf(http::Context& c) {
  UploadedFile up;
  try {
    up.file = router::request::RawRequest(c).Form().File("file");
  } catch (const std::exception& e) {
    throw errors::NewResponse(400, 400, nullptr, "%s", std::string(e.what()));
  }
  if (up.file == nullptr) throw errors::NewResponse(400, 400, nullptr, "%s", std::string("http: no such file"));
  up.name = up.file->filename;
  const http::FormFile::Stretch disk = up.file->OnDisk();
  // Just one of on_disk and bytes is filled; UploadedFile::Source() tells the two cases apart by
  // the sign of on_disk.fd.
  if (disk.fd >= 0) {
    up.on_disk = ::files::Source{disk.fd, static_cast<int64_t>(disk.offset), static_cast<int64_t>(up.file->size()), {}};
  } else {
    up.bytes = up.file->InMemory();
  }
  return up;
}

}  // namespace media_library::handler
