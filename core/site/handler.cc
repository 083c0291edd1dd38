#include "core/site/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace site::handler {


namespace {

json::object SiteDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return router::request::KindDocOf(std::move(body), entity::SiteSchema(), {});
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

Site::Site(std::shared_ptr<const logic::Site> sites, std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write)
    : sites_(std::move(sites)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

void Site::RequireWriter(const http::Context& c, const std::string& project) const {
  const std::string user_id = auth::RequestCaller(c, *tokens_).user_id;
  if (!may_write_ || !may_write_(c.Values(), project, user_id)) throw errors::ErrNoPerm;
}

void Site::Query(http::Context& c) const {
  logic::Page page = sites_->Query(c.Values(), http::GetProjectID(c), router::request::QueryOptionOf(c));
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

void Site::Get(http::Context& c) const {
  http::ResJSON(c, 200, sites_->Get(c.Values(), http::GetProjectID(c), c.Param("id")));
}

void Site::Create(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  json::object doc = SiteDocOf(http::ParseJSON(c), false);
  sites_->Create(c.Values(), project, doc);
  http::ResJSON(c, 200, json::object{{"InsertedID", doc.at("id")}});
}

void Site::Update(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  sites_->Update(c.Values(), project, c.Param("id"), SiteDocOf(http::ParseJSON(c), true));
  AnswerOK(c);
}

void Site::Replace(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  sites_->Replace(c.Values(), project, c.Param("id"), SiteDocOf(http::ParseJSON(c), false));
  AnswerOK(c);
}

void Site::Delete(http::Context& c) const {
  const std::string project = http::GetProjectID(c);
  RequireWriter(c, project);
  sites_->Delete(c.Values(), project, c.Param("id"));
  AnswerOK(c);
}

}  // namespace site::handler
