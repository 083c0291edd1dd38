#include "core/system_variable/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace system_variable::handler {

namespace request = router::request;

SystemVariable::SystemVariable(std::shared_ptr<const logic::Variables> variables,
                               std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write)
    : variables_(std::move(variables)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

logic::Caller SystemVariable::Writer(const http::Context& c, const std::string& project) const {
  request::Caller called = request::CallerOf(c, *tokens_);
  if (!may_write_(c.Values(), project, called.user_id)) throw errors::ErrNoPerm;
  return {std::move(called.user_id), std::move(called.remote_addr), std::move(called.request_type)};
}

void SystemVariable::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  logic::Page page = variables_->Query(c.Values(), project, request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void SystemVariable::Get(http::Context& c) const {
  http::ResJSON(c, 200, variables_->Get(c.Values(), request::Project(c), request::Param(c)));
}

void SystemVariable::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  const json::object stored = variables_->Create(c.Values(), project, caller, std::move(doc));
  request::AnswerInserted(c, stored.at("id"));
}

void SystemVariable::Update(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  util::loose::NestingUpdateMerge(&doc);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Update(c.Values(), project, caller, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void SystemVariable::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Replace(c.Values(), project, caller, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void SystemVariable::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Caller caller = Writer(c, project);
  variables_->Delete(c.Values(), project, caller, request::Param(c));
  request::AnswerStatusOK(c);
}

}  // namespace system_variable::handler
