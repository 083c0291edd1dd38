/*
 * Wires in-site messages into the service. One logic object is built over the SQL client and
 * shared by the HTTP handler, the gRPC provider and the other modules, which reach it through the
 * graph. The module object then only hands its handler and provider to the routers when asked.
 */
#include "core/message/module.h"

#include "core/frame/module/caller_check.h"
#include "core/message/backup_part.h"
#include "core/message/provider.h"
#include "core/role/face/admin_check.h"
#include "core/router/grpc_router.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace message {

namespace {

class MessageModule : public frame::Module {
 public:
  MessageModule(std::shared_ptr<const handler::Message> handler, std::shared_ptr<provider::MessageProvider> provider)
      : handler_(std::move(handler)), provider_(std::move(provider)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }

 private:
  std::shared_ptr<const handler::Message> handler_;
  std::shared_ptr<provider::MessageProvider> provider_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  const std::string root = graph.root_user();
  // The check keeps its own copy of the client pointer, since it is called long after this
  // function has returned.
  auto is_admin = [db = graph.db](const ctx::Context& c, const std::string& project, const std::string& user_id) {
    return role::logic::AdminRoleCheck(c, *db, project, user_id);
  };
  auto messages = std::make_shared<logic::Message>(store::NewMessage(graph.db), root, is_admin);
  graph.Offer<logic::Messages>(messages);

  // The result is dereferenced at once, so the privileged callers must be available in the graph
  // before this module is built.
  const frame::CallerCheck may_change = graph.Use<frame::PrivilegedCallers>()->check;
  return std::make_shared<MessageModule>(std::make_shared<handler::Message>(messages, graph.token_authority, may_change),
                                         std::make_shared<provider::MessageProvider>(messages, graph.token_authority));
}

}  // namespace message
