#include "core/role/handler.h"

#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace role::handler {

namespace {

template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

db::QueryOption QueryOf(const http::Context& c) {
  const std::string text = c.Query("query");
  if (text.empty()) return {};
  return db::QueryOption::FromJson(json::Parse(text));
}

}  // namespace

json::object RoleDocOf(json::value body) {
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  const auto& kind = entity::RoleSchema();
  json::object doc;
  for (auto& [key, value] : body.get_object()) {
    if (key == "users" || key == "userIds" || kind.Table().FindColumn(key) != nullptr) doc[key] = std::move(value);
  }
  kind.ToEntity(doc);  // a value of the wrong kind fails here
  return doc;
}

Role::Role(std::shared_ptr<logic::Roles> roles, std::shared_ptr<const auth::Auther> tokens)
    : roles_(std::move(roles)), tokens_(std::move(tokens)) {}

logic::Caller Role::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = auth::RequestCaller(c, *tokens_).user_id;
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void Role::Query(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    db::QueryOption option = QueryOf(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    logic::RoleList list = roles_->Query(c.Values(), project, user_id, &option);
    c.Header("Count", std::to_string(list.count));
    json::value answer(boost::json::array_kind);
    for (auto& r : list.roles) answer.get_array().emplace_back(std::move(r));
    http::ResJSON(c, 200, answer);
  });
}

void Role::Get(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    http::ResJSON(c, 200, roles_->Get(c.Values(), project, user_id, c.Param("id")));
  });
}

void Role::Create(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = RoleDocOf(http::ParseJSON(c));
    const std::string project = http::GetProjectID(c);
    const std::string id = roles_->Create(c.Values(), project, CallerOf(c), &doc);
    http::ResJSON(c, 200, json::object{{"InsertedID", id}});
  });
}

void Role::Update(http::Context& c) const {
  Answer(c, [&] {
    json::value body = http::ParseJSON(c);
    if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
    json::object doc = RoleDocOf(std::move(body));
    const std::string project = http::GetProjectID(c);
    roles_->Update(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc));
    http::ResOK(c);
  });
}

void Role::Replace(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = RoleDocOf(http::ParseJSON(c));
    const std::string project = http::GetProjectID(c);
    roles_->Replace(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc));
    http::ResOK(c);
  });
}

void Role::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    roles_->Delete(c.Values(), project, CallerOf(c), c.Param("id"));
    http::ResOK(c);
  });
}

void Role::AdminRoleCheck(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    http::ResJSON(c, 200, roles_->AdminRoleCheck(c.Values(), project, user_id));
  });
}

}  // namespace role::handler
