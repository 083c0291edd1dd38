/*
 * Reads the project, category and file text from a request, hands them to logic::SVG and answers
 * with a JSON list or a plain OK status. Exceptions are not caught here, so an error from the
 * logic passes on to the caller of the handler.
 */
#include "core/svg/handler.h"

#include "core/media_library/face/upload_source.h"
#include "core/router/request_kit.h"
#include "lib/http/helpers.h"

namespace svg::handler {

namespace request = router::request;

namespace {


json::array ListOf(const std::vector<std::string>& texts) {
  json::array out;
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

SVG::SVG(std::shared_ptr<const logic::SVG> svg, std::shared_ptr<const auth::Auther> tokens)
    : svg_(std::move(svg)), tokens_(std::move(tokens)) {}

void SVG::Category(http::Context& c) const { http::ResJSON(c, 200, ListOf(svg_->Category())); }

void SVG::CategoryFiles(http::Context& c) const {
  http::ResJSON(c, 200, ListOf(svg_->CategoryFiles(request::Param(c, "category"))));
}

void SVG::CategoryProject(http::Context& c) const {
  http::ResJSON(c, 200, ListOf(svg_->CategoryProject(request::Project(c))));
}

void SVG::CategoryProjectFiles(http::Context& c) const {
  http::ResJSON(c, 200, ListOf(svg_->CategoryProjectFiles(request::Project(c), request::Param(c, "category"))));
}

void SVG::Upload(http::Context& c) const {
  // The result is dropped because the call serves to refuse a request without a user. It must stay
  // ahead of everything else, so that nothing is stored for such a request.
  request::CallerId(c, *tokens_);
  const std::string project = request::Project(c);
  // Trimmed so that a name of spaces becomes empty and is refused by the logic as blank.
  const std::string category = media_library::paths::Trim(request::Param(c, "category"));
  const media_library::handler::UploadedFile up = media_library::handler::UploadOf(c);
  svg_->Upload(project, category, up.name, up.Source());
  request::AnswerStatusOK(c);
}

void SVG::Delete(http::Context& c) const {
  request::CallerId(c, *tokens_);
  // "file" carries the full text of the SVG to delete, not its name.
  svg_->DeleteProjectFile(request::Project(c), media_library::paths::Trim(request::Param(c, "category")),
                          request::Query(c, "file"));
  request::AnswerStatusOK(c);
}

}  // namespace svg::handler
