/*
 * Turns HTTP requests on sites into calls of the site logic and writes the answers. The two reads
 * go straight to the logic. The four writes first take the project from the request and pass
 * RequireWriter, and only then read the body, so a refused caller reaches neither the parser nor
 * the store. Failures travel as exceptions out of the handlers, which is why the success answer is
 * simply the last statement.
 */
#include "core/site/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace site::handler {

namespace request = router::request;

Site::Site(std::shared_ptr<const logic::Site> sites, std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write)
    : sites_(std::move(sites)), tokens_(std::move(tokens)), may_write_(std::move(may_write)) {}

void Site::RequireWriter(const http::Context& c, const std::string& project) const {
  const std::string user_id = request::CallerId(c, *tokens_);
  // An empty may_write_ refuses everybody; it is tested first because calling an empty
  // std::function would throw std::bad_function_call instead of ErrNoPerm.
  if (!may_write_ || !may_write_(request::Values(c), project, user_id)) throw errors::ErrNoPerm;
}

void Site::Query(http::Context& c) const {
  logic::Page page = sites_->Query(request::Values(c), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void Site::Get(http::Context& c) const {
  http::ResJSON(c, 200, sites_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

void Site::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  json::object doc = request::RecordBody(c, entity::SiteSchema(), false);
  sites_->Create(request::Values(c), project, doc);
  // The id is read from doc after Create, which takes the document by reference and leaves the new
  // site's id in it when the body brought none.
  request::AnswerInserted(c, doc.at("id"));
}

void Site::Update(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  sites_->Update(request::Values(c), project, request::Param(c), request::RecordBody(c, entity::SiteSchema(), true));
  request::AnswerStatusOK(c);
}

void Site::Replace(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  sites_->Replace(request::Values(c), project, request::Param(c), request::RecordBody(c, entity::SiteSchema(), false));
  request::AnswerStatusOK(c);
}

void Site::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  RequireWriter(c, project);
  sites_->Delete(request::Values(c), project, request::Param(c));
  request::AnswerStatusOK(c);
}

}  // namespace site::handler
