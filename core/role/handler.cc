#include "core/role/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace role::handler {

using router::request::Answer;
using router::request::AnswerList;
using router::request::QueryOptionOf;

json::object RoleDocOf(json::value body) {
  return router::request::KindDocOf(std::move(body), entity::RoleSchema(), {"users", "userIds"});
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
    db::QueryOption option = QueryOptionOf(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    logic::RoleList list = roles_->Query(c.Values(), project, user_id, &option);
    AnswerList(c, list.count, std::move(list.roles));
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
