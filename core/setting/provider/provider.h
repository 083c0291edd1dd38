// The gRPC side of the settings document: SettingService.Query, the full document for the
// token's user (credentials in clear only for the root user, administrators and the
// service's own identities).
#pragma once

#include <memory>

#include "core/setting/access.h"
#include "core/setting/face/document.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace setting::provider {

class SettingProvider : public core::SettingServiceServer {
 public:
  SettingProvider(std::shared_ptr<const logic::Document> reads, std::shared_ptr<const logic::Access> access,
                  std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Document> reads_;
  std::shared_ptr<const logic::Access> access_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace setting::provider
