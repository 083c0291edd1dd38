// The core's gRPC services: one provider per service, registered in a fixed order. A
// provider left as built here answers every operation "method X not implemented" until
// its domain replaces it with its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app/module/access.h"
#include "lib/grpc/service.h"
#include "platform/core/servers.h"

namespace router {

// The caller kind of every operation, by "core.<Service>/<Method>".
const std::map<std::string, app::Access, std::less<>>& GrpcAccess();

// One served operation with its kind.
struct DeclaredOperation {
  std::string service, method;
  app::Access access = app::Access::kUndeclared;
};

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
  // Each operation runs behind the check of its kind (GrpcAccess); an operation without a
  // kind, or one that is not public without an access check, throws std::logic_error.
  void RegisterAPI(rpc::ServiceRegistry& registry);

  // Decides the caller kinds of the operations; set by the authentication module.
  void SetAccessCheck(std::shared_ptr<const app::AccessCheck> check) { access_check_ = std::move(check); }
  const std::shared_ptr<const app::AccessCheck>& access_check() const { return access_check_; }

  // Every operation of the fifteen services in registration order, with its kind.
  std::vector<DeclaredOperation> Operations() const;

 private:
  // The bindings of the fifteen services as their providers make them.
  std::vector<rpc::ServiceBinding> Bindings() const;
  // `binding` with every operation behind its check.
  rpc::ServiceBinding Guarded(rpc::ServiceBinding binding) const;

  std::shared_ptr<const app::AccessCheck> access_check_;
};

}  // namespace router
