/*
 * Answers the six routes of one configuration collection, with its description deciding where
 * collections differ. A write finds the project, checks the caller and only then reads the body,
 * so a refused caller gets 401 whatever the body holds. The work itself is done by the records
 * object, and the handlers turn its result into the response. They keep nothing between requests.
 */
#include "core/collection/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/schema.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace collection::handler {

namespace request = router::request;

Collection::Collection(std::shared_ptr<const logic::Collection> records, std::shared_ptr<const auth::Auther> tokens,
                       WriteCheck may_write)
    : records_(std::move(records)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

void Collection::RequireWriter(const http::Context& c, const std::string& project) const {
  const std::string user_id = request::CallerId(c, *tokens_);
  // Without a check nobody may write: an unset function refuses the caller instead of being
  // called.
  if (!may_write_ || !may_write_(request::Values(c), project, user_id)) throw errors::ErrNoPerm;
}

void Collection::RequireReader(const http::Context& c) const {
  // The caller's id is not used; the call is made because it refuses a missing or invalid token.
  if (records_->description().token == TokenRule::kEvery) request::CallerId(c, *tokens_);
}

json::object Collection::Body(http::Context& c, bool patch) const {
  json::value body = request::Body(c);
  // {"config.color":"red"} becomes {"config":{"color":"red"}} here. Creates and replaces skip this
  // step, so their dotted keys are lost below.
  if (patch && records_->description().patch == PatchForm::kMerged && body.is_object()) {
    util::loose::NestingUpdateMerge(&body.get_object());
  }
  // Only the record's keys stay: the dotted ones drop out once merged.
  return request::KindDocOf(std::move(body), records_->description().kind(), {});
}

void Collection::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  // Kept in a variable because the answer takes the id from it after the create.
  json::object doc = Body(c, false);
  records_->Create(request::Values(c), project, doc);
  request::AnswerInserted(c, doc.at("id"));
}

void Collection::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  records_->Delete(request::Values(c), project, request::Param(c));
  request::AnswerStatusOK(c);
}

void Collection::Update(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  records_->Update(request::Values(c), project, request::Param(c), Body(c, true));
  request::AnswerStatusOK(c);
}

void Collection::Replace(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  records_->Replace(request::Values(c), project, request::Param(c), Body(c, false));
  request::AnswerStatusOK(c);
}

void Collection::Get(http::Context& c) const {
  RequireReader(c);
  http::ResJSON(c, 200, records_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

void Collection::Query(http::Context& c) const {
  // The options are read before the token is checked, so an error in them comes first.
  db::QueryOption option = request::QueryOptionOf(c);
  RequireReader(c);
  logic::Page page = records_->Query(request::Values(c), request::Project(c), std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace collection::handler
