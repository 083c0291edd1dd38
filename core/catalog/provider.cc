/*
 * Answers catalog reads over gRPC by running them through the same logic as the HTTP handler. The
 * project comes from the caller's token; the request supplies just the query or the id.
 */
#include "core/catalog/provider.h"

#include "api/api.pb.h"
#include "core/kit/provider.h"

namespace catalog::provider {

using kit::provider::Reply;
using kit::provider::TokenCaller;

CatalogProvider::CatalogProvider(std::shared_ptr<const logic::Catalogs> catalogs,
                                 std::shared_ptr<const auth::Auther> tokens)
    : catalogs_(std::move(catalogs)), tokens_(std::move(tokens)) {}

void CatalogProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const auto called = TokenCaller(c, *tokens_);
  logic::Page page = catalogs_->Query(c, called.project, std::move(option));
  json::array out;
  // The documents are moved out of the page; its count is not sent.
  for (auto& d : page.docs) out.emplace_back(std::move(d));
  Reply(reply, out);
}

void CatalogProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const auto called = TokenCaller(c, *tokens_);
  Reply(reply, catalogs_->Get(c, called.project, request.id()));
}

}  // namespace catalog::provider
