// The gRPC side of time-series data: core.DataQueryService's history and latest reads for
// the platform's other services.
#pragma once

#include <memory>

#include "core/timeseries/logic.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace timeseries::provider {

class DataProvider : public core::DataQueryServiceServer {
 public:
  DataProvider(std::shared_ptr<const logic::Tsdb> tsdb, std::shared_ptr<const auth::Auther> tokens)
      : tsdb_(std::move(tsdb)), tokens_(std::move(tokens)) {}

  void GetQuery(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void PostQuery(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void PostLatest(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Tsdb> tsdb_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace timeseries::provider
