#include "core/router/grpc_router.h"

#include <stdexcept>

#include "lib/grpc/metadata.h"

namespace router {
namespace {

app::Access KindOf(const std::string& service, const std::string& method) {
  const auto& table = GrpcAccess();
  const auto it = table.find(service + "/" + method);
  return it == table.end() ? app::Access::kUndeclared : it->second;
}

// Asks the check for the call's token and project.
void Require(const app::AccessCheck& check, const ctx::Context& c, app::Access kind) {
  const rpc::metadata::MetaData md = rpc::metadata::GetMetaData(c);
  check.Require(c, kind, {md.token, md.project_id});
}

}  // namespace

std::vector<rpc::ServiceBinding> GrpcRouter::Bindings() const {
  std::vector<rpc::ServiceBinding> out;
  out.push_back(core::Bind(app_provider));
  out.push_back(core::Bind(user_provider));
  out.push_back(core::Bind(log_provider));
  out.push_back(core::Bind(table_schema_provider));
  out.push_back(core::Bind(table_record_provider));
  out.push_back(core::Bind(table_data_provider));
  out.push_back(core::Bind(catalog_provider));
  out.push_back(core::Bind(dept_provider));
  out.push_back(core::Bind(data_provider));
  out.push_back(core::Bind(message_provider));
  out.push_back(core::Bind(role_provider));
  out.push_back(core::Bind(setting_provider));
  out.push_back(core::Bind(system_variable_provider));
  out.push_back(core::Bind(backup_provider));
  out.push_back(core::Bind(dashboard_provider));
  return out;
}

std::vector<DeclaredOperation> GrpcRouter::Operations() const {
  std::vector<DeclaredOperation> out;
  for (const auto& b : Bindings()) {
    for (const auto& m : b.methods) out.push_back({b.service, m.name, KindOf(b.service, m.name)});
  }
  return out;
}

rpc::ServiceBinding GrpcRouter::Guarded(rpc::ServiceBinding binding) const {
  for (auto& m : binding.methods) {
    const app::Access kind = KindOf(binding.service, m.name);
    if (kind == app::Access::kUndeclared) {
      throw std::logic_error("operation " + binding.service + "/" + m.name + " declares no caller kind");
    }
    if (kind == app::Access::kPublic) continue;
    if (!access_check_) {
      throw std::logic_error("operation " + binding.service + "/" + m.name + " needs a caller check, and none is set");
    }
    const std::shared_ptr<const app::AccessCheck> check = access_check_;
    if (m.unary) {
      m.unary = [check, kind, op = std::move(m.unary)](rpc::UnaryCall& call) {
        Require(*check, call.context, kind);
        op(call);
      };
    }
    if (m.client_stream) {
      m.client_stream = [check, kind, op = std::move(m.client_stream)](rpc::StreamCall& call, rpc::StreamReader& in,
                                                                       google::protobuf::Message& reply) {
        Require(*check, call.context, kind);
        op(call, in, reply);
      };
    }
    if (m.server_stream) {
      m.server_stream = [check, kind, op = std::move(m.server_stream)](
                            rpc::StreamCall& call, const google::protobuf::Message& request, rpc::StreamWriter& out) {
        Require(*check, call.context, kind);
        op(call, request, out);
      };
    }
  }
  return binding;
}

void GrpcRouter::RegisterAPI(rpc::ServiceRegistry& registry) {
  for (auto& b : Bindings()) registry.Add(Guarded(std::move(b)));
}

}  // namespace router
