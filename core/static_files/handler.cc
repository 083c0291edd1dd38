#include "core/static_files/handler.h"

#include "lib/http/context.h"
#include "lib/http/middleware.h"

namespace static_files::handler {

Files::Files(std::shared_ptr<const logic::Files> files) : files_(std::move(files)), not_found_(http::NoRouteHandler()) {}

void Files::Serve(http::Context& c) const {
  std::string file = files_->Resolve(c.Param("filepath"));
  if (file.empty()) return not_found_(c);
  c.Status(200);
  c.Header("Content-Type", logic::ContentTypeOf(file));
  c.response().file_path = file;
  c.response().written = true;
}

}  // namespace static_files::handler
