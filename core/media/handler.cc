/*
 * Turns the HTTP requests for category media into calls on logic::Media and sends the results as
 * JSON. The upload methods differ only in the member pointer they hand to Store, which reads the
 * request for them. GetIcon goes straight to the logic and looks at no caller.
 */
#include "core/media/handler.h"

#include "core/media_library/face/upload_source.h"
#include "core/router/request_kit.h"
#include "lib/http/helpers.h"

namespace media::handler {

namespace request = router::request;

Media::Media(std::shared_ptr<const logic::Media> media, std::shared_ptr<const auth::Auther> tokens)
    : media_(std::move(media)), tokens_(std::move(tokens)) {}

void Media::Store(http::Context& c, Operation op) const {
  request::CallerId(c, *tokens_);
  const std::string category = request::Param(c, "category");
  const media_library::handler::UploadedFile up = media_library::handler::UploadOf(c);
  const std::string project = request::Project(c);
  json::object answer;
  // std::shared_ptr has no ->* operator, so the object is dereferenced before the member pointer
  // is applied.
  answer["url"] = ((*media_).*op)(project, category, up.name, up.Source());
  http::ResJSON(c, 200, answer);
}

void Media::Upload(http::Context& c) const { Store(c, &logic::Media::Upload); }
void Media::UploadFixed(http::Context& c) const { Store(c, &logic::Media::UploadFixed); }
void Media::ReplaceUploadFixed(http::Context& c) const { Store(c, &logic::Media::ReplaceUploadFixed); }

void Media::GetIcon(http::Context& c) const { http::ResJSON(c, 200, media_->GetIcon(request::Param(c, "category"))); }

}  // namespace media::handler
