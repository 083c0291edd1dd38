#include "core/collection/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/schema.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace collection::handler {


Collection::Collection(std::shared_ptr<const logic::Collection> records, std::shared_ptr<const auth::Auther> tokens,
                       WriteCheck may_write)
    : records_(std::move(records)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

void Collection::RequireWriter(const http::Context& c, const std::string& project) const {
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  if (!may_write_ || !may_write_(c.Values(), project, user_id)) throw errors::ErrNoPerm;
}

void Collection::RequireReader(const http::Context& c) const {
  if (records_->description().token == TokenRule::kEvery) auth::RequestCaller(c, *tokens_);
}

json::object Collection::Body(http::Context& c, bool patch) const {
  json::value body = http::ParseJSON(c);
  if (patch && records_->description().patch == PatchForm::kMerged && body.is_object()) {
    util::loose::NestingUpdateMerge(&body.get_object());
  }
  // Only the record's keys stay: the dotted ones drop out once merged.
  return router::request::KindDocOf(std::move(body), records_->description().kind(), {});
}

void Collection::Create(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  json::object doc = Body(c, false);
  records_->Create(c.Values(), project, doc);
  http::ResJSON(c, 200, json::object{{"InsertedID", doc.at("id")}});
}

void Collection::Delete(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  records_->Delete(c.Values(), project, c.Param("id"));
  http::ResJSON(c, 200, json::object{{"status", "OK"}});
}

void Collection::Update(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  records_->Update(c.Values(), project, c.Param("id"), Body(c, true));
  http::ResJSON(c, 200, json::object{{"status", "OK"}});
}

void Collection::Replace(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  records_->Replace(c.Values(), project, c.Param("id"), Body(c, false));
  http::ResJSON(c, 200, json::object{{"status", "OK"}});
}

void Collection::Get(http::Context& c) const {
  RequireReader(c);
  http::ResJSON(c, 200, records_->Get(c.Values(), http::GetProjectID(c), c.Param("id")));
}

void Collection::Query(http::Context& c) const {
  db::QueryOption option = router::request::QueryOptionOf(c);
  RequireReader(c);
  logic::Page page = records_->Query(c.Values(), http::GetProjectID(c), std::move(option));
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace collection::handler
