/*
 * Turns each department request into a call of the department logic and sends back the result. The
 * handlers take the project, the caller and any id, body or header from the context; the caller's
 * id comes from the token by way of tokens_. Documents for create, update and replace pass through
 * one conversion to the department schema, which an id change skips. Rights and tree checks are
 * left to the logic, and its exceptions pass through uncaught. The success answer comes last in
 * each handler, so it is not written before the logic has returned.
 */
#include "core/dept/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace dept::handler {

namespace request = router::request;

using router::request::AnswerList;
using router::request::QueryOptionOf;

namespace {


json::object DeptDocOf(json::value body) {
  return request::KindDocOf(std::move(body), entity::DeptSchemaNoStruct(), {"users", "userIds", "parentId"});
}

// The path value without its first occurrence of `prefix`.
std::string Without(std::string path, std::string_view prefix) {
  // With "/" the value "/a" becomes "a", and with "/change/" the value "/change/b" becomes "b". A
  // path without the prefix is returned as it came.
  if (const auto at = path.find(prefix); at != std::string::npos) path.erase(at, prefix.size());
  return path;
}

}  // namespace

Dept::Dept(std::shared_ptr<logic::Depts> depts, std::shared_ptr<const auth::Auther> tokens)
    : depts_(std::move(depts)), tokens_(std::move(tokens)) {}

// Writes are judged on both parts: the user id against the root user and the administrators, or
// the request type "service". Reads take the user id alone.
logic::Caller Dept::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = request::CallerId(c, *tokens_);
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void Dept::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = QueryOptionOf(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  // The logic rewrites the option's filter and projection in place, so the option should not be
  // reused afterwards as the caller's original query.
  logic::DeptList list = depts_->Query(request::Values(c), project, user_id, &option);
  AnswerList(c, list.count, std::move(list.depts));
}

void Dept::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, depts_->Get(request::Values(c), project, user_id, request::Param(c)));
}

// The logic completes doc through the pointer and returns the id, which may be newly generated,
// for the answer.
void Dept::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = DeptDocOf(request::Body(c));
  const std::string id = depts_->Create(request::Values(c), project, CallerOf(c), &doc);
  request::AnswerInserted(c, id);
}

void Dept::UpdateOrChange(http::Context& c) const {
  const std::string path = request::Param(c);
  json::value body = request::Body(c);
  const std::string project = request::Project(c);
  if (path.find("change/") != std::string::npos) {
    depts_->Change(request::Values(c), project, CallerOf(c), Without(path, "/change/"),
                   request::DocOf(std::move(body)));
  } else {
    // A dotted key is nested before the conversion, so {"parent.id":"c"} is treated like
    // {"parent":{"id":"c"}} and reaches the loop check. A body that is no object goes on
    // unchanged.
    if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
    json::object doc = DeptDocOf(std::move(body));
    depts_->Update(request::Values(c), project, CallerOf(c), Without(path, "/"), std::move(doc));
  }
  http::ResOK(c);
}

void Dept::Replace(http::Context& c) const {
  json::object doc = DeptDocOf(request::Body(c));
  const std::string project = request::Project(c);
  depts_->Replace(request::Values(c), project, CallerOf(c), request::Param(c), std::move(doc));
  http::ResOK(c);
}

void Dept::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c);
  // The header names the heir of the children; an empty value moves them to the top level.
  depts_->Delete(request::Values(c), project, caller, request::Param(c), request::Header(c, "Request-ChangeNode"));
  http::ResOK(c);
}

void Dept::RecursionFindDept(http::Context& c) const {
  const std::string project = request::Project(c);
  // The walk reads one statement per department: only a caller of the project may ask.
  request::CallerId(c, *tokens_);
  const std::vector<std::string> ids = request::BodyTexts(c);
  http::ResJSON(c, 200, depts_->RecursionFindDept(request::Values(c), project, ids));
}

}  // namespace dept::handler
