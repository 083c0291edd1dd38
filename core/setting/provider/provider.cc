/*
 * Answers the gRPC query for the settings document. The caller comes from the token, the access
 * check decides whether credentials go out in clear or masked, and the reads fetch the document
 * that becomes the reply.
 */
#include "core/setting/provider/provider.h"

#include <utility>

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/auth/token_authority.h"

namespace setting::provider {

SettingProvider::SettingProvider(std::shared_ptr<const logic::Document> reads,
                                 std::shared_ptr<const logic::Access> access,
                                 std::shared_ptr<const auth::Auther> tokens)
    : reads_(std::move(reads)), access_(std::move(access)), tokens_(std::move(tokens)) {}

void SettingProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  // Project and user are taken from the token, not from the request, so a query cannot choose
  // another project.
  const kit::provider::Called caller = kit::provider::TokenCaller(c, *tokens_);
  const auto secrets =
      access_->Privileged(c, caller.project, caller.user_id) ? logic::Secrets::kClear : logic::Secrets::kMasked;
  const logic::Found found = reads_->Query(c, caller.project, std::move(option), secrets);
  kit::provider::Reply(reply, found.doc);
}

}  // namespace setting::provider
