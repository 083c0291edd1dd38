#include "core/dashboard/handler.h"

#include <string>

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/http/stream.h"
#include "lib/util/loose_values.h"
#include "lib/zip/reader.h"

namespace dashboard::handler {

using router::request::QueryOptionOf;

namespace {

json::object BodyDoc(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  return std::move(body.get_object());
}

}  // namespace

Dashboard::Dashboard(std::shared_ptr<const logic::Dashboards> dashboards, std::shared_ptr<const auth::Auther> tokens)
    : dashboards_(std::move(dashboards)), tokens_(std::move(tokens)) {}

logic::Caller Dashboard::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = auth::RequestCaller(c, *tokens_).user_id;
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void Dashboard::Query(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  db::QueryOption option = QueryOptionOf(c);
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  logic::DashboardPageText page = dashboards_->QueryText(c.Values(), project, user_id, std::move(option));
  c.Header("Count", std::to_string(page.count));
  http::ResJSONText(c, 200, std::move(page.json));
}

void Dashboard::Get(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  http::ResJSON(c, 200, dashboards_->Get(c.Values(), project, user_id, c.Param("id")));
}

void Dashboard::Create(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  json::object doc = BodyDoc(c);
  const std::string id = dashboards_->Create(c.Values(), project, CallerOf(c), std::move(doc));
  http::ResJSON(c, 200, json::object{{"InsertedID", id}});
}

void Dashboard::Update(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  json::object doc = BodyDoc(c);
  util::loose::NestingUpdateMerge(&doc);
  dashboards_->Update(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc));
  http::ResOK(c);
}

void Dashboard::Replace(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  json::object doc = BodyDoc(c);
  dashboards_->Replace(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc));
  http::ResOK(c);
}

void Dashboard::Delete(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  dashboards_->Delete(c.Values(), project, CallerOf(c), c.Param("id"));
  http::ResOK(c);
}

void Dashboard::Copy(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  json::object doc = BodyDoc(c);
  http::ResJSON(c, 200, dashboards_->Copy(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc)));
}

void Dashboard::Export(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  const std::string id = c.Param("id");
  logic::Dashboards::PackageWriter package = dashboards_->Export(c.Values(), project, user_id, id, c.Query("password"));
  c.Header("Content-Disposition", "attachment; filename=" + id + ".zip");
  c.Header("Content-Transfer-Encoding", "binary");
  c.Header("Cache-Control", "no-cache");
  // Sent as it is made: a file failing halfway gives the client a broken download.
  http::AnswerStream(c, "application/octet-stream", [package = std::move(package)](http::StreamOut& out) {
    package([&](std::string_view bytes) { out.Write(bytes); });
  });
}

void Dashboard::OfflineImport(http::Context& c) const {
  const http::FormFile* file = c.request().Form().File("file");
  if (file == nullptr) throw errors::New400Response(100020001, "缺少上传文件file");
  const std::string project = http::GetProjectID(c);
  auth::RequestCaller(c, *tokens_);
  if (file->size() > dashboards_->package_settings().limits.package_bytes) {
    throw errors::New400Response(120050008, "画面包超过上限");
  }
  // A package too large for memory is read where the upload lies on disk.
  const http::FormFile::Stretch disk = file->OnDisk();
  http::ResJSON(c, 200,
                disk.fd < 0 ? dashboards_->Import(c.Values(), project, file->ReadAll(), c.Query("password"))
                            : dashboards_->Import(c.Values(), project, zipio::FileStretch{disk.fd, disk.offset, file->size()},
                                                  c.Query("password")));
}

void Dashboard::OnlineImport(http::Context& c) const {
  const json::object body = BodyDoc(c);
  const json::value* url = body.if_contains("url");
  if (url == nullptr || !url->is_string() || url->get_string().empty()) {
    throw errors::New400Response(100020001, "解析请求参数发生错误");
  }
  const json::value* password = body.if_contains("password");
  const std::string project = http::GetProjectID(c);
  auth::RequestCaller(c, *tokens_);
  std::string package = dashboards_->FetchPackage(std::string(url->get_string()));
  http::ResJSON(c, 200,
                dashboards_->Import(c.Values(), project, std::move(package),
                                    password && password->is_string() ? std::string(password->get_string()) : ""));
}

}  // namespace dashboard::handler
