#include "core/router/grpc_router.h"

namespace router {

void GrpcRouter::RegisterAPI(rpc::ServiceRegistry& registry) {
  registry.Add(core::Bind(app_provider));
  registry.Add(core::Bind(user_provider));
  registry.Add(core::Bind(log_provider));
  registry.Add(core::Bind(table_schema_provider));
  registry.Add(core::Bind(table_record_provider));
  registry.Add(core::Bind(table_data_provider));
  registry.Add(core::Bind(catalog_provider));
  registry.Add(core::Bind(dept_provider));
  registry.Add(core::Bind(data_provider));
  registry.Add(core::Bind(message_provider));
  registry.Add(core::Bind(role_provider));
  registry.Add(core::Bind(setting_provider));
  registry.Add(core::Bind(system_variable_provider));
  registry.Add(core::Bind(backup_provider));
  registry.Add(core::Bind(dashboard_provider));
}

}  // namespace router
