// The core's gRPC services, registered in a fixed order, each operation served by the
// domain that owns it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frame/module/access.h"
#include "core/router/grpc_methods.h"
#include "lib/grpc/service.h"
#include "platform/core/servers.h"

namespace router {

// One served operation with its kind; `served` is false for one no domain serves.
struct DeclaredOperation {
  std::string service, method;
  frame::Access access = frame::Access::kUndeclared;
  bool served = false;
};

// The fifteen services, in this order: App, User, Log, TableSchema, TableRecord,
// TableData, Catalog, Dept, DataQuery, Message, Role, Setting, SystemVariable, Backup,
// Dashboard (TaskManagerService is not served). Each domain serves its own operations,
// one by one from its method table; an operation no domain serves answers "method X not
// implemented" to anyone.
class GrpcRouter : public rpc::GrpcIRouter {
 public:
  void Register(rpc::ServiceRegistry& registry) override { RegisterAPI(registry); }

  // Serves the operations `served` lists, taken from `binding` (the service's binding of
  // platform/core/servers.h over the domain's provider). Throws std::logic_error for
  // another service, an operation the binding lacks, one without a kind, or one another
  // domain serves already.
  void Serve(rpc::ServiceBinding binding, const GrpcMethods& served);

  // Every operation runs behind the check of its kind; one that is not public without an
  // access check throws std::logic_error.
  void RegisterAPI(rpc::ServiceRegistry& registry);

  // Decides the caller kinds of the operations; set by the authentication module.
  void SetAccessCheck(std::shared_ptr<const frame::AccessCheck> check) { access_check_ = std::move(check); }
  const std::shared_ptr<const frame::AccessCheck>& access_check() const { return access_check_; }

  // Every operation of the fifteen services in registration order, with its kind.
  std::vector<DeclaredOperation> Operations() const;

 private:
  struct Served {
    rpc::MethodBinding binding;
    frame::Access access;
  };
  // The bindings of the fifteen services, the served operations in place of the defaults.
  std::vector<rpc::ServiceBinding> Bindings() const;
  frame::Access KindOf(const std::string& service, const std::string& method) const;
  // `binding` with every operation behind its check.
  rpc::ServiceBinding Guarded(rpc::ServiceBinding binding) const;

  std::map<std::string, std::map<std::string, Served, std::less<>>, std::less<>> served_;
  std::shared_ptr<const frame::AccessCheck> access_check_;
};

}  // namespace router
