#include "core/system_variable/handler.h"

#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace system_variable::handler {

namespace {

template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

json::object BodyDocument(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  return std::move(body.get_object());
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

SystemVariable::SystemVariable(std::shared_ptr<const logic::Variables> variables,
                               std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write)
    : variables_(std::move(variables)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

logic::Caller SystemVariable::Writer(const http::Context& c, const std::string& project) const {
  logic::Caller caller;
  caller.user_id = auth::RequestCaller(c, *tokens_).user_id;
  if (!may_write_(c.Values(), project, caller.user_id)) throw errors::ErrNoPerm;
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void SystemVariable::Query(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    db::QueryOption option;
    if (const std::string text = c.Query("query"); !text.empty()) option = db::QueryOption::FromJson(json::Parse(text));
    logic::Page page = variables_->Query(c.Values(), project, std::move(option));
    c.Header("Count", std::to_string(page.count));
    json::value list(boost::json::array_kind);
    for (auto& d : page.docs) list.get_array().emplace_back(std::move(d));
    http::ResJSON(c, 200, list);
  });
}

void SystemVariable::Get(http::Context& c) const {
  Answer(c, [&] { http::ResJSON(c, 200, variables_->Get(c.Values(), http::GetProjectID(c), c.Param("id"))); });
}

void SystemVariable::Create(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = BodyDocument(c);
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = Writer(c, project);
    const json::object stored = variables_->Create(c.Values(), project, caller, std::move(doc));
    http::ResJSON(c, 200, json::object{{"InsertedID", stored.at("id")}});
  });
}

void SystemVariable::Update(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = BodyDocument(c);
    util::loose::NestingUpdateMerge(&doc);
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = Writer(c, project);
    variables_->Update(c.Values(), project, caller, c.Param("id"), std::move(doc));
    AnswerOK(c);
  });
}

void SystemVariable::Replace(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = BodyDocument(c);
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = Writer(c, project);
    variables_->Replace(c.Values(), project, caller, c.Param("id"), std::move(doc));
    AnswerOK(c);
  });
}

void SystemVariable::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = Writer(c, project);
    variables_->Delete(c.Values(), project, caller, c.Param("id"));
    AnswerOK(c);
  });
}

}  // namespace system_variable::handler
