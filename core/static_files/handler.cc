#include "core/static_files/handler.h"

#include <cstdint>
#include <filesystem>
#include <string>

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
  c.Header("Accept-Ranges", "bytes");
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(file, ec);
  if (ec) return not_found_(c);
  // One byte range, sent from the file at its offset; "If-Range" names a version this
  // route does not tag, so such a request gets the whole file.
  const logic::ByteRange range =
      c.GetHeader("If-Range").empty() ? logic::ParseRange(c.GetHeader("Range"), size) : logic::ByteRange{};
  if (range.kind == logic::ByteRange::kUnsatisfiable) {
    c.Header("Content-Range", "bytes */" + std::to_string(size));
    return c.Data(416, "text/plain; charset=utf-8", "");
  }
  c.response().file_path = file;
  if (range.kind == logic::ByteRange::kPart) {
    c.Status(206);
    c.Header("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                  std::to_string(range.offset + range.length - 1) + "/" + std::to_string(size));
    c.response().file_offset = range.offset;
    c.response().file_length = static_cast<std::int64_t>(range.length);
  }
  c.response().written = true;
}

}  // namespace static_files::handler
