/*
 * Collects the operations the domains serve and registers them over default bindings. Serve files
 * each accepted operation in served_ under its service and name. Bindings lays those entries over
 * the defaults, Guarded puts the caller check in front, and RegisterAPI hands the result to the
 * registry. Operations lists the same set without registering anything. Serve and SetAccessCheck
 * have to run before RegisterAPI, which works from the state it finds.
 */
#include "core/router/grpc_router.h"

#include <algorithm>
#include <stdexcept>

#include "lib/grpc/metadata.h"

namespace router {
namespace {

// Asks the check for the call's token and project.
void Require(const frame::AccessCheck& check, const ctx::Context& c, frame::Access kind) {
  const rpc::metadata::MetaData md = rpc::metadata::GetMetaData(c);
  // The handlers of Guarded run their operation only after this returns, so a check that throws
  // keeps the call from reaching the provider.
  check.Require(c, kind, {md.token, md.project_id});
}

// The fifteen services as their default servers bind them: every operation "not implemented".
std::vector<rpc::ServiceBinding> DefaultBindings() {
  // Bindings and Operations both start from this list, so it fixes their order. A service without
  // a line here is not registered, even if Serve accepted operations for it.
  std::vector<rpc::ServiceBinding> out;
  out.push_back(core::Bind(std::make_shared<core::AppServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::UserServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::LogServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::TableSchemaServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::TableRecordServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::TableDataServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::CatalogServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::DeptServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::DataQueryServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::MessageServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::RoleServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::SettingServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::SystemVariableServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::BackupServiceServer>()));
  out.push_back(core::Bind(std::make_shared<core::DashboardServiceServer>()));
  return out;
}

// An operation no domain serves does nothing but answer "not implemented", to anyone.
constexpr frame::Access kUnserved = frame::Access::kPublic;

}  // namespace

void GrpcRouter::Serve(rpc::ServiceBinding binding, const GrpcMethods& served) {
  if (binding.service != served.service) {
    throw std::logic_error("the methods of " + std::string(served.service) + " given with the binding of " +
                           binding.service);
  }
  auto& of_service = served_[binding.service];
  for (const auto& [name, access] : served.methods) {
    const std::string full = binding.service + "/" + std::string(name);
    // Looked up in the binding so that a misspelt name stops the start instead of leaving the real
    // operation unserved.
    const auto m = std::find_if(binding.methods.begin(), binding.methods.end(),
                                [name = name](const rpc::MethodBinding& b) { return b.name == name; });
    if (m == binding.methods.end()) throw std::logic_error("operation " + full + " is not one of its service");
    if (access == frame::Access::kUndeclared) throw std::logic_error("operation " + full + " declares no caller kind");
    // emplace does not overwrite: a second domain naming the same operation gets false here, and
    // the first entry stays.
    if (!of_service.emplace(std::string(name), Served{*m, access}).second) {
      throw std::logic_error("operation " + full + " is served twice");
    }
  }
}

// Both lookups fall back to kUnserved, matching Bindings, which leaves the default handler in
// place for the same names.
frame::Access GrpcRouter::KindOf(const std::string& service, const std::string& method) const {
  const auto s = served_.find(service);
  if (s == served_.end()) return kUnserved;
  const auto m = s->second.find(method);
  return m == s->second.end() ? kUnserved : m->second.access;
}

std::vector<rpc::ServiceBinding> GrpcRouter::Bindings() const {
  std::vector<rpc::ServiceBinding> out = DefaultBindings();
  for (auto& b : out) {
    const auto s = served_.find(b.service);
    if (s == served_.end()) continue;
    for (auto& m : b.methods) {
      const auto it = s->second.find(m.name);
      // Replaces the whole method binding. With only "Query" of a service served, "Get" keeps its
      // default.
      if (it != s->second.end()) m = it->second.binding;
    }
  }
  return out;
}

std::vector<DeclaredOperation> GrpcRouter::Operations() const {
  std::vector<DeclaredOperation> out;
  for (const auto& b : DefaultBindings()) {
    const auto s = served_.find(b.service);
    for (const auto& m : b.methods) {
      // Needed beside the kind: a served public operation and an unserved one both report kPublic.
      const bool served = s != served_.end() && s->second.contains(m.name);
      out.push_back({b.service, m.name, KindOf(b.service, m.name), served});
    }
  }
  return out;
}

rpc::ServiceBinding GrpcRouter::Guarded(rpc::ServiceBinding binding) const {
  for (auto& m : binding.methods) {
    const frame::Access kind = KindOf(binding.service, m.name);
    // Public operations keep their handlers unwrapped, so a router that serves nothing else
    // registers without an access check.
    if (kind == frame::Access::kPublic) continue;
    if (!access_check_) {
      throw std::logic_error("operation " + binding.service + "/" + m.name + " needs a caller check, and none is set");
    }
    // Each handler holds its own share of the check. A later SetAccessCheck does not change
    // handlers already registered.
    const std::shared_ptr<const frame::AccessCheck> check = access_check_;
    if (m.unary) {
      // The old handler moves into the closure before the closure is assigned over it. Testing it
      // first keeps an empty handler empty.
      m.unary = [check, kind, op = std::move(m.unary)](rpc::UnaryCall& call) {
        Require(*check, call.context, kind);
        op(call);
      };
    }
    if (m.client_stream) {
      m.client_stream = [check, kind, op = std::move(m.client_stream)](rpc::StreamCall& call, rpc::StreamReader& in,
                                                                       google::protobuf::Message& reply) {
        // Runs before the operation reads its first piece from the stream.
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
