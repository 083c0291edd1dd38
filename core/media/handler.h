// Category media over HTTP: the caller, the category, the uploaded file -> Media -> the
// answer.
#pragma once

#include <memory>

#include "core/media/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace media::handler {

class Media {
 public:
  Media(std::shared_ptr<const logic::Media> media, std::shared_ptr<const auth::Auther> tokens);
  void Upload(http::Context& c) const;
  void UploadFixed(http::Context& c) const;
  void ReplaceUploadFixed(http::Context& c) const;
  // Takes a category but no project, because the icon sets lie outside the project folders.
  void GetIcon(http::Context& c) const;

 private:
  using Operation = std::string (logic::Media::*)(const std::string&, std::string, std::string_view,
                                                  const ::files::Source&) const;
  // The uploads share this path, and `op` picks the logic method. A parameter changed in one of
  // those methods must change in Operation and in the others too.
  void Store(http::Context& c, Operation op) const;

  std::shared_ptr<const logic::Media> media_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace media::handler
