// The gRPC side of models: the platform's other services list, read and change models and
// find their drivers' devices through core.TableSchemaService. Each method reads the
// caller from the call metadata, calls one model logic operation and answers the result as
// JSON. Writes run as the request type "service": no operation log, no flow.
#pragma once

#include <memory>
#include <string>

#include "core/model/logic_impl.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace model::provider {

class TableSchemaProvider : public core::TableSchemaServiceServer {
 public:
  TableSchemaProvider(std::shared_ptr<logic::TableSchema> models, std::shared_ptr<const auth::Auther> tokens);

  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void QueryDeviceByDriverAndGroup(const ctx::Context& c, const core::GetDeviceRequest& request,
                                   api::Response& reply) override;
  void QueryTableDeviceByDriverAndGroup(const ctx::Context& c, const core::GetDeviceRequest& request,
                                        api::Response& reply) override;
  void FindDevice(const ctx::Context& c, const core::GetDataDeviceRequest& request, api::Response& reply) override;
  void QueryEmulator(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void StatsQuery(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;
  void FindCommandByID(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) override;

 private:
  // Who calls: the metadata's project and, for the methods with the token check, the
  // token's user.
  struct Who {
    std::string project;
    std::string user_id;
    std::string token_type;     // the token's custom claim
    std::string token_project;  // the project the token names; the metadata's is used
  };
  Who Caller(const ctx::Context& c, bool with_token) const;
  // The methods that act as the root user need the project alone.
  Who AsRoot(const ctx::Context& c) const;
  logic::Caller ServiceCaller(const Who& who) const;

  std::shared_ptr<logic::TableSchema> models_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace model::provider
