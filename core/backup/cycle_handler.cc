/*
 * Turns requests on backup plans into calls on the plans' logic. The handlers identify the caller
 * before they touch a plan, run the logic inside errors::WithCode with a code of their own
 * operation, and write the answer last. Reading the body, the caller or the query options happens
 * outside that wrapper, so a failure there does not get the operation's code.
 */
#include "core/backup/cycle_handler.h"

#include "core/backup/errors.h"
#include "core/router/request_kit.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/steps.h"
#include "lib/http/helpers.h"
#include "lib/json/fields.h"

namespace backup::handler {

namespace {

// The caller of a change; "Request-Token" is accepted and never used, since a run's
// backup reads every part's rows itself.
logic::Caller CallerOf(const http::Context& c, const auth::Auther& tokens) {
  // The qualified name selects the router's function rather than this one; only the user id and
  // the address go on to the logic.
  auto caller = router::request::CallerOf(c, tokens);
  return logic::Caller{std::move(caller.user_id), std::move(caller.remote_addr)};
}

}  // namespace

void BackupCycle::Create(http::Context& c) const {
  json::object plan = router::request::BodyDoc(c);
  const logic::Caller caller = CallerOf(c, *tokens_);
  // An absent or empty id is filled in before the logic runs, since the logic takes the id for
  // both the stored row and its job from this document.
  if (json::TextAt(plan, "id").empty()) plan["id"] = crypto::NewObjectID();
  const std::string answer = errors::WithCode(codes::kPlanCreateFailed, [&] {
    return plans_->Create(router::request::Values(c), router::request::Project(c), caller, plan);
  });
  http::ResJSON(c, 200, json::string(answer));
}

void BackupCycle::Delete(http::Context& c) const {
  // The returned id is not needed; the call stands first so that if it throws, nothing has been
  // deleted.
  router::request::CallerId(c, *tokens_);
  errors::WithCode(codes::kPlanDeleteFailed, [&] {
    plans_->Delete(router::request::Values(c), router::request::Project(c), router::request::Param(c));
  });
  router::request::AnswerStatusOK(c);
}

void BackupCycle::Update(http::Context& c) const {
  const json::object plan = router::request::BodyDoc(c);
  const logic::Caller caller = CallerOf(c, *tokens_);
  errors::WithCode(codes::kPlanUpdateFailed, [&] {
    // The id from the path decides which plan changes: the logic writes it over any id in the
    // body.
    plans_->Update(router::request::Values(c), router::request::Project(c), router::request::Param(c), caller, plan);
  });
  router::request::AnswerStatusOK(c);
}

void BackupCycle::Get(http::Context& c) const {
  router::request::CallerId(c, *tokens_);
  // For a plan that is not stored the logic returns an empty object, so the answer is 200 with {}.
  auto plan = errors::WithCode(codes::kPlanReadFailed, [&] {
    return plans_->Get(router::request::Values(c), router::request::Project(c), router::request::Param(c));
  });
  http::ResJSON(c, 200, std::move(plan));
}

void BackupCycle::Query(http::Context& c) const {
  router::request::CallerId(c, *tokens_);
  db::QueryOption option = router::request::QueryOptionOf(c);
  auto page = errors::WithCode(codes::kPlanQueryFailed, [&] {
    return plans_->Query(router::request::Values(c), router::request::Project(c), std::move(option));
  });
  // Only page.docs is moved from, so reading page.count in the same call is sound in whatever
  // order the arguments are evaluated.
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace backup::handler
