/*
 * Turns requests on the settings document into calls on the shared reads, writes and access
 * objects. A write takes the project and the body first, then demands an administrator, and
 * reaches the rows last, so a refused caller changes nothing. The full read decides from its
 * caller whether credentials come back clear or masked, while the public read asks for no caller
 * at all.
 */
#include "core/setting/handler.h"

#include "core/frame/errors.h"
#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace setting::handler {

namespace request = router::request;

namespace {

void AnswerFound(http::Context& c, const logic::Found& found) {
  request::SetHeader(c, "Count", std::to_string(found.count));
  http::ResJSON(c, 200, found.doc);
}

}  // namespace

Setting::Setting(std::shared_ptr<const logic::Document> reads, std::shared_ptr<const logic::Writes> writes,
                 std::shared_ptr<const logic::Access> access, std::shared_ptr<const auth::Auther> tokens)
    : reads_(std::move(reads)), writes_(std::move(writes)), access_(std::move(access)), tokens_(std::move(tokens)) {}

std::string Setting::CallerOf(const http::Context& c) const {
  return errors::WithCode(frame::codes::kUnclassified, [&] { return request::CallerId(c, *tokens_); });
}

// CallerOf runs before Privileged as its argument, so a bad token ends in its 400 and never
// reaches the 401 thrown here.
void Setting::RequireAdministrator(const http::Context& c, const std::string& project) const {
  if (!access_->Privileged(request::Values(c), project, CallerOf(c))) throw errors::ErrNoPerm;
}

void Setting::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  RequireAdministrator(c, project);
  // The document is moved into the call, so the id is taken from the answer: the stored row's id
  // when one was replaced.
  const json::object stored = writes_->Create(request::Values(c), project, std::move(doc));
  request::AnswerInserted(c, stored.at("id"));
}

void Setting::Update(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object patch = request::BodyDoc(c);
  util::loose::NestingUpdateMerge(&patch);
  RequireAdministrator(c, project);
  writes_->Update(request::Values(c), project, patch);
  request::AnswerStatusOK(c);
}

void Setting::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  // Only an absent token gets the empty answer; one that is present but refused goes on to
  // CallerOf and fails there.
  if (http::GetToken(c).empty()) {
    request::SetHeader(c, "Count", "0");
    http::ResJSON(c, 200, json::object());
    return;
  }
  const std::string user_id = CallerOf(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const auto secrets =
      access_->Privileged(request::Values(c), project, user_id) ? logic::Secrets::kClear : logic::Secrets::kMasked;
  AnswerFound(c, reads_->Query(request::Values(c), project, std::move(option), secrets));
}

void Setting::QuerySafe(http::Context& c) const {
  const std::string project = request::Project(c);
  AnswerFound(c, reads_->QuerySafe(request::Values(c), project, request::QueryOptionOf(c)));
}

}  // namespace setting::handler
