/*
 * Turns HTTP requests into calls on the shared cycle logic and writes the answers back. Each
 * handler reads the project, and where needed the body, path parameter, query option or caller,
 * from the request context, then makes one logic call. The plan handlers also bind every request
 * to the task type given at construction, so one class serves several route families. Handlers are
 * const and keep no state between requests.
 */
#include "core/log_retention/handler.h"

#include "core/router/request_kit.h"
#include "lib/http/helpers.h"

namespace log_retention::handler {

namespace request = router::request;

logic::Caller Plans::CallerOf(const http::Context& c) const { return request::CallerAs<logic::Caller>(c, *tokens_); }

void Plans::Create(http::Context& c) const {
  plan::CycleConfigSchema doc = plan::CycleConfigSchema::FromJson(request::BodyDoc(c));
  // Set after parsing, so a task type sent in the body is overwritten by that of the route.
  doc.task_type = task_type_;
  const std::string project = request::Project(c);
  request::AnswerInserted(c, cycle_->Create(request::Values(c), project, CallerOf(c), std::move(doc)));
}

void Plans::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  // Replaces any task_type the client put in its filter; the other filter keys stay as sent.
  option.filter["task_type"] = task_type_;
  const std::string project = request::Project(c);
  logic::PlanList list = cycle_->Query(request::Values(c), project, std::move(option));
  std::vector<json::object> docs;
  for (const auto& p : list.plans) docs.push_back(p.ToJson());
  // The count comes from the logic's result, not from the number of documents in this answer.
  request::AnswerList(c, list.count, std::move(docs));
}

void Plans::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  plan::CycleConfigSchema doc = cycle_->QueryByName(request::Values(c), project, request::Param(c));
  // A plan of another task type is answered like an unknown name: status 200 with {}.
  http::ResJSON(c, 200, doc.id.empty() || doc.task_type != task_type_ ? json::object() : doc.ToJson());
}

void Plans::Update(http::Context& c) const {
  // Kept as raw JSON rather than parsed into the schema, so fields the client left out stay
  // distinguishable from empty ones.
  const json::object change = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const plan::CycleConfigSchema doc =
      cycle_->UpdateCron(request::Values(c), project, CallerOf(c), request::Param(c), task_type_, change);
  http::ResJSON(c, 200, doc.ToJson());
}

void Plans::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  cycle_->DeleteByID(request::Values(c), project, CallerOf(c), request::Param(c), task_type_);
  request::AnswerStatusOK(c);
}

void Plans::RunOnce(http::Context& c) const {
  plan::OnetimeConfig run = plan::OnetimeConfig::FromJson(request::BodyDoc(c));
  run.task_type = task_type_;
  const std::string project = request::Project(c);
  // Wrapped in json::string so the body is a quoted JSON string, not bare text.
  http::ResJSON(c, 200, json::string(cycle_->ExecOneTime(request::Values(c), project, CallerOf(c), run)));
}

void ArchivedLog::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  logic::ArchivedList list = cycle_->QueryArcLogs(request::Values(c), project, user_id, &option);
  request::AnswerList(c, list.count, std::move(list.entries));
}

void ArchivedLog::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, cycle_->Get(request::Values(c), project, user_id, request::Param(c)));
}

void ArchivedLog::Restore(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user_id = request::CallerId(c, *tokens_);
  cycle_->RestoreLogByID(request::Values(c), project, user_id, request::Param(c));
  request::AnswerStatusOK(c);
}

void ArchivedLog::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  cycle_->DeleteArcLogByID(request::Values(c), project, request::Param(c));
  request::AnswerStatusOK(c);
}

}  // namespace log_retention::handler
