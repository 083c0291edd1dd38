/*
 * Turns HTTP requests into calls on the component logic and writes the answers. The record routes
 * gather the project, caller id, path parameter and body through the request kit and pass them on;
 * ownership and name rules are left to the logic. The package routes get their logic through
 * PackagesOrRefuse, which throws when none was given. Both imports end with an opened zip handed
 * to Packages::Import, one from an uploaded form file, the other from fetched bytes. The handler
 * keeps nothing between requests.
 */
#include "core/component/handler.h"

#include <optional>

#include "core/frame/errors.h"
#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/http/stream.h"
#include "lib/zip/reader.h"

namespace component::handler {

namespace request = router::request;

namespace {

// The export and save body as it is sent: "data" and "name" are required texts.
logic::Install InstallOf(const http::Context& c) {
  json::object body = request::RawBodyDoc(c);
  // A missing key and a null are treated alike: an error when required, an empty text otherwise. A
  // value of another type is refused even for an optional key, so {"password":1} is a 400 while
  // {"password":null} counts as not given.
  auto text = [&](std::string_view key, bool required) {
    const json::value* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) {
      if (required) throw errors::New400Response(errors::codes::kBadRequest, "缺少参数%s", std::string(key));
      return std::string();
    }
    if (!v->is_string()) throw errors::New400Response(errors::codes::kBadRequest, "参数%s不是文本", std::string(key));
    return std::string(v->get_string());
  };
  logic::Install install;
  install.data = text("data", true);
  install.name = text("name", true);
  install.password = text("password", false);
  install.cut_url = text("cutUrl", false);
  install.component_dir = text("componentDir", false);
  return install;
}

}  // namespace

// packages may be null: the record routes never touch it, and PackagesOrRefuse checks it for the
// others.
Component::Component(std::shared_ptr<const logic::Components> components, std::shared_ptr<const auth::Auther> tokens,
                     std::shared_ptr<const logic::Packages> packages, PackageLimits limits)
    : components_(std::move(components)),
      tokens_(std::move(tokens)),
      packages_(std::move(packages)),
      limits_(std::move(limits)) {}

void Component::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  // The logic writes the caller's id over the filter's "user", so the option can be passed on as
  // the client sent it.
  logic::Page page = components_->Query(request::Values(c), request::Project(c), user, std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void Component::Get(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, components_->Get(request::Values(c), request::Project(c), user, request::Param(c)));
}

void Component::Create(http::Context& c) const {
  // The body is read before the caller is identified, the reverse of Update and Replace, so a
  // request that fails both steps reports the body here.
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), false);
  const std::string user = request::CallerId(c, *tokens_);
  request::AnswerInserted(c, components_->Create(request::Values(c), request::Project(c), user, std::move(doc)));
}

void Component::Update(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  // Update alone passes true here, because its document may hold just some of the fields; Create
  // and Replace pass false.
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), true);
  components_->Update(request::Values(c), request::Project(c), user, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Component::Replace(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), false);
  components_->Replace(request::Values(c), request::Project(c), user, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Component::Delete(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  components_->Delete(request::Values(c), request::Project(c), user, request::Param(c));
  request::AnswerStatusOK(c);
}

// Gives a reference into the shared pointer, so it is valid as long as this handler lives.
const logic::Packages& Component::PackagesOrRefuse() const {
  if (!packages_) throw errors::NewResponse(501, 501, nullptr, "组件包需要媒体库, 媒体库未启用");
  return *packages_;
}

void Component::Export(http::Context& c) const {
  const logic::Install install = InstallOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  // This call rewrites the data and opens the sources before a header is set, so a missing media
  // file still becomes an ordinary error answer. The returned callable produces the bytes later
  // and is moved into the stream callback, which keeps the open files alive until the sending is
  // over.
  logic::Packages::Writer package = PackagesOrRefuse().Export(request::Project(c), user, install);
  request::SetHeader(c, "Content-Disposition", "attachment; filename=" + install.name + ".zip");
  request::SetHeader(c, "Content-Transfer-Encoding", "binary");
  request::SetHeader(c, "Cache-Control", "no-cache");
  // Sent as it is made: a file failing halfway gives the client a broken download.
  http::AnswerStream(c, "application/octet-stream", [package = std::move(package)](http::StreamOut& out) {
    package([&](std::string_view bytes) { out.Write(bytes); });
  });
}

void Component::Save(http::Context& c) const {
  const logic::Install install = InstallOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, PackagesOrRefuse().Save(request::Project(c), user, install));
}

void Component::OfflineImport(http::Context& c) const {
  const http::FormFile* file = request::RawRequest(c).Form().File("file");
  if (file == nullptr) throw errors::New400Response(errors::codes::kBadRequest, "缺少上传文件file");
  const std::string user = request::CallerId(c, *tokens_);
  const logic::Packages& packages = PackagesOrRefuse();
  const std::string password = request::Query(c, "password");
  // Checked before ReadAll, so an oversized upload is not loaded into memory. A file of exactly
  // package_bytes passes.
  if (file->size() > limits_.zip.package_bytes) throw errors::New400Response(frame::codes::kPackageRefused, "组件包超过上限");
  // A package too large for memory is read where the upload lies on disk.
  const http::FormFile::Stretch disk = file->OnDisk();
  // Optional because the package is built inside the lambda below but must outlive it for Import.
  std::optional<zipio::Package> zip;
  errors::WithCode(frame::codes::kPackageRefused, [&] {
    // A negative descriptor means there is no file on disk to read, so the bytes are taken from
    // memory; otherwise the package starts at disk.offset and spans the upload's size.
    if (disk.fd < 0) {
      zip.emplace(file->ReadAll(), password, limits_.zip);
    } else {
      zip.emplace(zipio::FileStretch{disk.fd, disk.offset, file->size()}, password, limits_.zip);
    }
  });
  http::ResJSON(c, 200, packages.Import(request::Project(c), user, request::Query(c, "name"), *zip));
}

void Component::OnlineImport(http::Context& c) const {
  const json::object body = request::BodyDoc(c);
  const json::value* url = body.if_contains("url");
  if (url == nullptr || !url->is_string() || url->get_string().empty()) {
    throw errors::New400Response(errors::codes::kBadRequest, "解析请求参数发生错误");
  }
  // More lenient than the reader in InstallOf: a value that is not text counts as not given
  // instead of being refused.
  auto text = [&](std::string_view key) {
    const json::value* v = body.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  const std::string user = request::CallerId(c, *tokens_);
  // Asked for before the fetch, so nothing is downloaded when the package logic is absent.
  const logic::Packages& packages = PackagesOrRefuse();
  // Outside WithCode, so a failed download is not reported under the code for a refused package.
  std::string bytes = dashboard::packages::Fetch(std::string(url->get_string()), limits_.fetch);
  std::optional<zipio::Package> zip;
  errors::WithCode(frame::codes::kPackageRefused, [&] {
    zip.emplace(std::move(bytes), text("password"), limits_.zip);
  });
  // The target folder is the body's "id" here, but the query's "name" in OfflineImport.
  http::ResJSON(c, 200, packages.Import(request::Project(c), user, text("id"), *zip));
}

}  // namespace component::handler
