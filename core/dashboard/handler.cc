/*
 * Turns each HTTP request on dashboards into a call on the shared logic object and writes what
 * comes back as the answer. A handler first takes the project, the caller and any body or path
 * parameter from the context, then calls dashboards_, and answers last, so an exception from the
 * logic leaves before an answer is begun. Writes and copies pass a whole Caller, while reads and
 * the export pass the user id alone. The handlers keep no state between requests beyond two shared
 * pointers to const objects.
 */
#include "core/dashboard/handler.h"

#include <string>

#include "core/frame/errors.h"
#include "core/router/request_kit.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/http/stream.h"
#include "lib/util/loose_values.h"
#include "lib/zip/reader.h"

namespace dashboard::handler {

namespace request = router::request;

Dashboard::Dashboard(std::shared_ptr<const logic::Dashboards> dashboards, std::shared_ptr<const auth::Auther> tokens)
    : dashboards_(std::move(dashboards)), tokens_(std::move(tokens)) {}

logic::Caller Dashboard::CallerOf(const http::Context& c) const {
  return request::CallerAs<logic::Caller>(c, *tokens_);
}

void Dashboard::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  logic::DashboardPageText page = dashboards_->QueryText(request::Values(c), project, user_id, std::move(option));
  // The body is the bare list, so the count travels in a header, set before the body is written.
  // When no favourite matches a focus condition, the answer is Count 0 with the body [].
  request::SetHeader(c, "Count", std::to_string(page.count));
  http::ResJSONText(c, 200, std::move(page.json));
}

void Dashboard::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  // An unknown id and one outside the caller's view grants both come back as an empty object, so
  // either is answered 200 with {} and not as an error.
  http::ResJSON(c, 200, dashboards_->Get(request::Values(c), project, user_id, request::Param(c)));
}

void Dashboard::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  const std::string id = dashboards_->Create(request::Values(c), project, CallerOf(c), std::move(doc));
  request::AnswerInserted(c, id);
}

void Dashboard::Update(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  // Only Update reshapes its body, in place and before it is moved into the logic; Replace hands
  // its body over as parsed.
  util::loose::NestingUpdateMerge(&doc);
  dashboards_->Update(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Dashboard::Replace(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  dashboards_->Replace(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Dashboard::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  dashboards_->Delete(request::Values(c), project, CallerOf(c), request::Param(c));
  http::ResOK(c);
}

void Dashboard::Copy(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  http::ResJSON(c, 200, dashboards_->Copy(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc)));
}

void Dashboard::Export(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  const std::string id = request::Param(c);
  // This call has to precede the headers and the stream: a refusal thrown here can still become an
  // ordinary error answer.
  logic::Dashboards::PackageWriter package =
      dashboards_->Export(request::Values(c), project, user_id, id, request::Query(c, "password"));
  request::SetHeader(c, "Content-Disposition", "attachment; filename=" + id + ".zip");
  request::SetHeader(c, "Content-Transfer-Encoding", "binary");
  request::SetHeader(c, "Cache-Control", "no-cache");
  // Sent as it is made: a file failing halfway gives the client a broken download.
  http::AnswerStream(c, "application/octet-stream", [package = std::move(package)](http::StreamOut& out) {
    package([&](std::string_view bytes) { out.Write(bytes); });
  });
}

void Dashboard::OfflineImport(http::Context& c) const {
  const http::FormFile* file = request::RawRequest(c).Form().File("file");
  if (file == nullptr) throw errors::New400Response(errors::codes::kBadRequest, "缺少上传文件file");
  const std::string project = request::Project(c);
  // Import takes no user, so the id is dropped; if resolving the caller throws, the import ends
  // before anything is unpacked.
  request::CallerId(c, *tokens_);
  // Checked before ReadAll so that an oversized upload is never copied into memory. The bound is
  // inclusive: with a limit of 1000 bytes, 1000 pass and 1001 are refused.
  if (file->size() > dashboards_->package_settings().limits.package_bytes) {
    throw errors::New400Response(frame::codes::kPackageRefused, "画面包超过上限");
  }
  // A package too large for memory is read where the upload lies on disk.
  const http::FormFile::Stretch disk = file->OnDisk();
  // A negative descriptor selects the overload that takes the bytes as a string; otherwise the
  // package is read from its offset within the open file.
  http::ResJSON(c, 200,
                disk.fd < 0 ? dashboards_->Import(request::Values(c), project, file->ReadAll(), request::Query(c, "password"))
                            : dashboards_->Import(request::Values(c), project, zipio::FileStretch{disk.fd, disk.offset, file->size()},
                                                  request::Query(c, "password")));
}

void Dashboard::OnlineImport(http::Context& c) const {
  const json::object body = request::BodyDoc(c);
  const json::value* url = body.if_contains("url");
  // The order of the tests matters: get_string may only be reached once the key exists and holds a
  // string.
  if (url == nullptr || !url->is_string() || url->get_string().empty()) {
    throw errors::New400Response(errors::codes::kBadRequest, "解析请求参数发生错误");
  }
  const json::value* password = body.if_contains("password");
  const std::string project = request::Project(c);
  request::CallerId(c, *tokens_);
  std::string package = dashboards_->FetchPackage(std::string(url->get_string()));
  // A password that is missing or not a string, such as the number 1234, is not converted; the
  // import then runs with an empty one.
  http::ResJSON(c, 200,
                dashboards_->Import(request::Values(c), project, std::move(package),
                                    password && password->is_string() ? std::string(password->get_string()) : ""));
}

}  // namespace dashboard::handler
