// The core's gRPC services: one provider per service, registered in a fixed order. A
// provider left as built here answers every operation "method X not implemented" until
// its domain replaces it with its own.
#pragma once

#include <memory>

#include "lib/grpc/service.h"
#include "platform/core/servers.h"

namespace router {

class GrpcRouter : public rpc::GrpcIRouter {
 public:
  std::shared_ptr<core::AppServiceServer> app_provider = std::make_shared<core::AppServiceServer>();
  std::shared_ptr<core::UserServiceServer> user_provider = std::make_shared<core::UserServiceServer>();
  std::shared_ptr<core::LogServiceServer> log_provider = std::make_shared<core::LogServiceServer>();
  std::shared_ptr<core::TableSchemaServiceServer> table_schema_provider =
      std::make_shared<core::TableSchemaServiceServer>();
  std::shared_ptr<core::TableRecordServiceServer> table_record_provider =
      std::make_shared<core::TableRecordServiceServer>();
  std::shared_ptr<core::TableDataServiceServer> table_data_provider = std::make_shared<core::TableDataServiceServer>();
  std::shared_ptr<core::SettingServiceServer> setting_provider = std::make_shared<core::SettingServiceServer>();
  std::shared_ptr<core::MessageServiceServer> message_provider = std::make_shared<core::MessageServiceServer>();
  std::shared_ptr<core::CatalogServiceServer> catalog_provider = std::make_shared<core::CatalogServiceServer>();
  std::shared_ptr<core::DeptServiceServer> dept_provider = std::make_shared<core::DeptServiceServer>();
  std::shared_ptr<core::DataQueryServiceServer> data_provider = std::make_shared<core::DataQueryServiceServer>();
  std::shared_ptr<core::RoleServiceServer> role_provider = std::make_shared<core::RoleServiceServer>();
  std::shared_ptr<core::SystemVariableServiceServer> system_variable_provider =
      std::make_shared<core::SystemVariableServiceServer>();
  std::shared_ptr<core::BackupServiceServer> backup_provider = std::make_shared<core::BackupServiceServer>();
  std::shared_ptr<core::DashboardServiceServer> dashboard_provider = std::make_shared<core::DashboardServiceServer>();

  void Register(rpc::ServiceRegistry& registry) override { RegisterAPI(registry); }

  // The fifteen services, each with its provider, in this order: App, User, Log,
  // TableSchema, TableRecord, TableData, Catalog, Dept, DataQuery, Message, Role,
  // Setting, SystemVariable, Backup, Dashboard. TaskManagerService is not served.
  void RegisterAPI(rpc::ServiceRegistry& registry);
};

}  // namespace router
