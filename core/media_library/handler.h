// The media library's HTTP side: the caller, the query values, the body or the uploaded
// file from the request -> the library's logic -> the answer.
#pragma once

#include <memory>
#include <string>

#include "core/media_library/chunks/uploads.h"
#include "core/media_library/face/library.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}
namespace role::logic {
class Role;
}

namespace media_library::handler {

class MediaLibrary {
 public:
  MediaLibrary(std::shared_ptr<const logic::Library> library, std::shared_ptr<const chunks::Uploads> uploads,
               std::shared_ptr<const auth::Auther> tokens, std::shared_ptr<const role::logic::Role> roles,
               std::string root_user);

  void Query(http::Context& c) const;
  void Find(http::Context& c) const;
  void AllFile(http::Context& c) const;
  void AllDir(http::Context& c) const;
  void Upload(http::Context& c) const;
  void UploadLoading(http::Context& c) const;
  void MkDir(http::Context& c) const;
  void Move(http::Context& c) const;
  void Rename(http::Context& c) const;
  void Copy(http::Context& c) const;
  void Delete(http::Context& c) const;
  void UploadCompress(http::Context& c) const;
  void Decompress(http::Context& c) const;
  void Prepare(http::Context& c) const;
  void UploadChunk(http::Context& c) const;

 private:
  // The caller; whether he is an administrator is read only when a path names the
  // built-in library.
  logic::Caller CallerOf(const http::Context& c, const std::string& project,
                         std::initializer_list<std::string_view> fronts) const;

  std::shared_ptr<const logic::Library> library_;
  std::shared_ptr<const chunks::Uploads> uploads_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::shared_ptr<const role::logic::Role> roles_;
  std::string root_user_;
};

// The completeDelete value: "" false, the boolean words of the query, else 400.
bool ParseCompleteDelete(std::string_view text);

}  // namespace media_library::handler
