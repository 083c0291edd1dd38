/*
 * Turns HTTP requests on catalogs into calls of the logic, and the results into JSON answers. Each
 * method takes the project, the id and the body or query option from the request through the
 * helpers, hands them to catalogs_ and keeps nothing between requests. Create and Delete alone
 * pass the caller's id on, the one for ownership and the other for the check on a cascade.
 */
#include "core/catalog/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"

namespace catalog::handler {

namespace request = router::request;

Catalog::Catalog(std::shared_ptr<const logic::Catalogs> catalogs, std::shared_ptr<const auth::Auther> tokens)
    : catalogs_(std::move(catalogs)), tokens_(std::move(tokens)) {}

void Catalog::Query(http::Context& c) const {
  logic::Page page = catalogs_->Query(request::Values(c), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void Catalog::Get(http::Context& c) const {
  http::ResJSON(c, 200, catalogs_->Get(request::Values(c), request::Project(c), request::Param(c)));
}

void Catalog::Create(http::Context& c) const {
  json::object doc = request::RecordBody(c, entity::CatalogSchema(), false);
  const std::string user = request::CallerId(c, *tokens_);
  request::AnswerInserted(c, catalogs_->Create(request::Values(c), request::Project(c), user, std::move(doc)));
}

void Catalog::Update(http::Context& c) const {
  // The returned id is dropped: the call is here for its token check, made before the body is
  // read.
  request::CallerId(c, *tokens_);
  json::object fields = request::RecordBody(c, entity::CatalogSchema(), true);
  catalogs_->Update(request::Values(c), request::Project(c), request::Param(c), std::move(fields));
  request::AnswerStatusOK(c);
}

void Catalog::Replace(http::Context& c) const {
  request::CallerId(c, *tokens_);
  json::object doc = request::RecordBody(c, entity::CatalogSchema(), false);
  catalogs_->Replace(request::Values(c), request::Project(c), request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Catalog::Delete(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  const std::vector<std::string> ids =
      catalogs_->Delete(request::Values(c), request::Project(c), user, request::Param(c), request::Query(c, "cascade"));
  // Model ids, filled by a cascade; a plain delete answers {"ids": []}.
  json::array out;
  for (const auto& id : ids) out.emplace_back(id);
  http::ResJSON(c, 200, json::object{{"ids", std::move(out)}});
}

}  // namespace catalog::handler
