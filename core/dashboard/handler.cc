#include "core/dashboard/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace dashboard::handler {

using router::request::AnswerList;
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
  logic::DashboardList list = dashboards_->Query(c.Values(), project, user_id, std::move(option));
  AnswerList(c, list.count, std::move(list.dashboards));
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

}  // namespace dashboard::handler
