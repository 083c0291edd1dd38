/*
 * Turns HTTP requests into calls on the role logic and writes the answers. Each request method
 * takes the project from the request and the caller from its token: reads pass on the user id
 * alone, writes a full logic::Caller for the rights check and the logs. Nothing is caught here, so
 * an exception from parsing or from the logic leaves the method before its success answer is
 * written.
 */
#include "core/role/handler.h"

#include "core/role/logic_impl.h"
#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace role::handler {

namespace request = router::request;

using router::request::AnswerList;
using router::request::QueryOptionOf;

json::object RoleDocOf(json::value body) {
  return request::KindDocOf(std::move(body), entity::RoleSchema(), {"users", "userIds"});
}

Role::Role(std::shared_ptr<logic::Roles> roles, std::shared_ptr<const auth::Auther> tokens)
    : roles_(std::move(roles)), tokens_(std::move(tokens)) {}

logic::Caller Role::CallerOf(const http::Context& c) const { return request::CallerAs<logic::Caller>(c, *tokens_); }

void Role::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  // A local option, because the logic rewrites its filter and projection in place.
  db::QueryOption option = QueryOptionOf(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  logic::RoleList list = roles_->Query(request::Values(c), project, user_id, &option);
  AnswerList(c, list.count, std::move(list.roles));
}

void Role::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, roles_->Get(request::Values(c), project, user_id, request::Param(c)));
}

void Role::Create(http::Context& c) const {
  // The document is checked before the project is read, so a bad body is the first failure
  // reported. It goes to the logic by pointer, to be completed there with an id and defaults.
  json::object doc = RoleDocOf(request::Body(c));
  const std::string project = request::Project(c);
  const std::string id = roles_->Create(request::Values(c), project, CallerOf(c), &doc);
  request::AnswerInserted(c, id);
}

void Role::Update(http::Context& c) const {
  json::value body = request::Body(c);
  // Must run before RoleDocOf, which looks at top-level keys: {"dashboard.c":3} first becomes
  // {"dashboard":{"c":3}}. A body that is no object goes on unchanged for RoleDocOf to judge.
  if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  json::object doc = RoleDocOf(std::move(body));
  const std::string project = request::Project(c);
  roles_->Update(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Role::Replace(http::Context& c) const {
  json::object doc = RoleDocOf(request::Body(c));
  const std::string project = request::Project(c);
  roles_->Replace(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Role::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  roles_->Delete(request::Values(c), project, CallerOf(c), request::Param(c));
  http::ResOK(c);
}

void Role::AdminRoleCheck(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, roles_->AdminRoleCheck(request::Values(c), project, user_id));
}

}  // namespace role::handler
