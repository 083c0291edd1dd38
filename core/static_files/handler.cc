#include "core/static_files/handler.h"

#include "lib/http/context.h"
#include "lib/http/middleware.h"

namespace static_files::handler {

Files::Files(std::shared_ptr<const logic::Files> files) : files_(std::move(files)), not_found_(http::NoRouteHandler()) {}

void Files::Serve(http::Context& c) const {
  std::string file = files_->Resolve(c.Param("filepath"));
  if (file.empty()) return not_found_(c);
  c.Status(200);
  const std::string type = logic::ContentTypeOf(file);
  c.Header("Content-Type", type);
  // Uploaded files are served as what they are, never sniffed into something else; a
  // page or drawing that runs script runs in an opaque origin, not the service's (where
  // the front end keeps its tokens); a type the table does not know is downloaded.
  c.Header("X-Content-Type-Options", "nosniff");
  if (logic::RunsScript(file)) c.Header("Content-Security-Policy", "sandbox allow-scripts");
  if (type == logic::kUnknownType) c.Header("Content-Disposition", "attachment");
  c.response().file_path = file;
  c.response().written = true;
}

}  // namespace static_files::handler
