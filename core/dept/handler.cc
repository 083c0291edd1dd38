#include "core/dept/handler.h"

#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace dept::handler {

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

// The body as a department document: the keys of a department only; a key of the wrong
// kind is 400.
json::object DeptDocOf(json::value body) {
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  const auto& kind = entity::DeptSchemaNoStruct();
  json::object doc;
  for (auto& [key, value] : body.get_object()) {
    if (key == "users" || key == "userIds" || key == "parentId" || kind.Table().FindColumn(key) != nullptr) {
      doc[key] = std::move(value);
    }
  }
  kind.ToEntity(doc);  // a value of the wrong kind fails here
  return doc;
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
    db::QueryOption option = QueryOf(c);
    const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
    logic::DeptList list = depts_->Query(c.Values(), project, user_id, &option);
    c.Header("Count", std::to_string(list.count));
    json::value answer(boost::json::array_kind);
    for (auto& d : list.depts) answer.get_array().emplace_back(std::move(d));
    http::ResJSON(c, 200, answer);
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
