// The media library's routes. Any user of the project; the built-in library's writes are
// an administrator's (the logic asks), the project's loading image is an administrator's.
#include "core/media_library/module.h"

namespace media_library {

const frame::RouteTable<handler::MediaLibrary>& Routes() {
  using enum frame::Access;
  using H = handler::MediaLibrary;
  static const frame::RouteTable<H> table = {
      {"GET", "/mediaLibrary", &H::Query, kUser},
      {"GET", "/mediaLibrary/find", &H::Find, kUser},
      {"GET", "/mediaLibrary/all/file", &H::AllFile, kUser},
      {"GET", "/mediaLibrary/all/dir", &H::AllDir, kUser},
      {"POST", "/mediaLibrary/upload", &H::Upload, kUser},
      {"POST", "/mediaLibrary/upload/loading", &H::UploadLoading, kAdmin},
      {"POST", "/mediaLibrary/mkdir", &H::MkDir, kUser},
      {"PATCH", "/mediaLibrary/move", &H::Move, kUser},
      {"PATCH", "/mediaLibrary/rename", &H::Rename, kUser},
      {"PATCH", "/mediaLibrary/copy", &H::Copy, kUser},
      {"DELETE", "/mediaLibrary", &H::Delete, kUser},
      {"POST", "/mediaLibrary/uploadChunk", &H::UploadChunk, kUser},
      {"POST", "/mediaLibrary/uploadCompress", &H::UploadCompress, kUser},
      {"PATCH", "/mediaLibrary/decompress", &H::Decompress, kUser},
  };
  return table;
}

const frame::RouteTable<handler::MediaLibrary>& PublicRoutes() {
  using enum frame::Access;
  using H = handler::MediaLibrary;
  // "prepare" reads its token itself: a refused one is answered 400/400, as the front end
  // expects it.
  static const frame::RouteTable<H> table = {
      {"POST", "/mediaLibrary/prepare", &H::Prepare, kPublic},
  };
  return table;
}

}  // namespace media_library
