#include "core/dept/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace dept::handler {

using router::request::Answer;
using router::request::AnswerList;
using router::request::QueryOptionOf;

namespace {


json::object DeptDocOf(json::value body) {
  return router::request::KindDocOf(std::move(body), entity::DeptSchemaNoStruct(), {"users", "userIds", "parentId"});
}

// The path value without its first occurrence of `prefix`.
std::string Without(std::string path, std::string_view prefix) {
  if (const auto at = path.find(prefix); at != std::string::npos) path.erase(at, prefix.size());
  return path;
}

}  // namespace

Dept::Dept(std::shared_ptr<logic::Depts> depts, std::shared_ptr<const auth::Auther> tokens)
    : depts_(std::move(depts)), tokens_(std::move(tokens)) {}

logic::Caller Dept::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = auth::RequestCaller(c, *tokens_).user_id;
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void Dept::Query(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    db::QueryOption option = QueryOptionOf(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    logic::DeptList list = depts_->Query(c.Values(), project, user_id, &option);
    AnswerList(c, list.count, std::move(list.depts));
  });
}

void Dept::Get(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    http::ResJSON(c, 200, depts_->Get(c.Values(), project, user_id, c.Param("id")));
  });
}

void Dept::Create(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::object doc = DeptDocOf(http::ParseJSON(c));
    const std::string id = depts_->Create(c.Values(), project, CallerOf(c), &doc);
    http::ResJSON(c, 200, json::object{{"InsertedID", id}});
  });
}

void Dept::UpdateOrChange(http::Context& c) const {
  Answer(c, [&] {
    const std::string path = c.Param("id");
    json::value body = http::ParseJSON(c);
    const std::string project = http::GetProjectID(c);
    if (path.find("change/") != std::string::npos) {
      if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
      depts_->Change(c.Values(), project, CallerOf(c), Without(path, "/change/"), body.get_object());
    } else {
      if (body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
      json::object doc = DeptDocOf(std::move(body));
      depts_->Update(c.Values(), project, CallerOf(c), Without(path, "/"), std::move(doc));
    }
    http::ResOK(c);
  });
}

void Dept::Replace(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = DeptDocOf(http::ParseJSON(c));
    const std::string project = http::GetProjectID(c);
    depts_->Replace(c.Values(), project, CallerOf(c), c.Param("id"), std::move(doc));
    http::ResOK(c);
  });
}

void Dept::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = CallerOf(c);
    depts_->Delete(c.Values(), project, caller, c.Param("id"), c.GetHeader("Request-ChangeNode"));
    http::ResOK(c);
  });
}

void Dept::RecursionFindDept(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    // The walk reads one statement per department: only a caller of the project may ask.
    auth::RequestCaller(c, *tokens_);
    const json::value body = http::ParseJSON(c);
    if (!body.is_array()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    std::vector<std::string> ids;
    for (const auto& id : body.get_array()) {
      if (!id.is_string()) throw errors::New400Response(100020001, "解析请求参数发生错误");
      ids.emplace_back(id.get_string());
    }
    http::ResJSON(c, 200, depts_->RecursionFindDept(c.Values(), project, ids));
  });
}

}  // namespace dept::handler
