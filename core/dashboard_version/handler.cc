/*
 * Turns each HTTP request into one call of the version logic and writes the answer. Every method
 * first gets the caller's id from the request's token, then passes on the request values and
 * project; who may see or change a version is decided in the logic. The object holds two shared
 * pointers to const objects and keeps no state between requests.
 */
#include "core/dashboard_version/handler.h"

#include <string>

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"

namespace dashboard_version::handler {

namespace request = router::request;

Version::Version(std::shared_ptr<const logic::Versions> versions, std::shared_ptr<const auth::Auther> tokens)
    : versions_(std::move(versions)), tokens_(std::move(tokens)) {}

void Version::Query(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  logic::PageText page =
      versions_->QueryText(request::Values(c), request::Project(c), user, request::QueryOptionOf(c));
  // The count travels in a header because the body is the bare array; the header is set before the
  // answer is written.
  request::SetHeader(c, "Count", std::to_string(page.count));
  http::ResJSONText(c, 200, std::move(page.json));
}

void Version::Get(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, versions_->Get(request::Values(c), request::Project(c), user, request::Param(c)));
}

void Version::Create(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  json::object doc = request::RecordBody(c, entity::DashboardDraftSchema(), false);
  request::AnswerInserted(c, versions_->Create(request::Values(c), request::Project(c), user, std::move(doc)));
}

void Version::Update(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  // The true given to RecordBody marks a partial change; Create and Replace pass false for a whole
  // document.
  versions_->Update(request::Values(c), request::Project(c), user, request::Param(c),
                    request::RecordBody(c, entity::DashboardDraftSchema(), true));
  request::AnswerStatusOK(c);
}

void Version::Replace(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  versions_->Replace(request::Values(c), request::Project(c), user, request::Param(c),
                     request::RecordBody(c, entity::DashboardDraftSchema(), false));
  request::AnswerStatusOK(c);
}

void Version::Delete(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  versions_->Delete(request::Values(c), request::Project(c), user, request::Param(c));
  request::AnswerStatusOK(c);
}

}  // namespace dashboard_version::handler
