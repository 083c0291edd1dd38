/*
 * Builds the authentication objects from what the graph holds and hands them on in two ways:
 * offered to the graph for other modules, or set as checks on the HTTP and gRPC routers. The work
 * happens while the functions run, and the modules they return are plain frame::Module objects.
 * The graph's fields are read at that moment, so they must be set before the call.
 */
#include "core/auth/module.h"

#include "core/auth/access_check.h"
#include "core/auth/login_limit_store.h"
#include "core/auth/project_list.h"
#include "core/auth/registered_projects.h"
#include "core/auth/request_gate.h"
#include "core/auth/token_logic.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "lib/auth/settings.h"

namespace auth {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  graph.Offer(std::make_shared<store::LoginLimit>(graph.redis));
  // The same object is offered and put behind the project list, so a project found through either
  // is known to both.
  auto registered = std::make_shared<RegisteredProjects>(graph.db, graph.root_user());
  graph.Offer(registered);
  // The tenant service lists its own projects; without it the per-project jobs and the
  // tenant exchange take the registered ones.
  if (!graph.Section<bool>("MultiProject") && !graph.Has<frame::Projects>()) graph.Offer<const frame::Projects>(NewRegisteredProjectList(registered));
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewRequestGateModule(frame::Graph& graph) {
  const auto& jwt = graph.Section<settings::JWTAuth>("App.JWTAuth");
  graph.router->SetRequestCheck(gate::RequestGate(
      {graph.token_authority, jwt, graph.root_user(), graph.redis,
       graph.Use<setting::store::SettingRows>(), router::RequestCheckSkipPrefixes(), router::RequestCheckSkippers()}));
  // One check of the caller kinds for both servers.
  const auto access = NewAccessCheck({graph.token_authority, graph.root_user(), graph.db});
  // Both routers share one object, so a caller kind means the same over HTTP and gRPC.
  graph.router->SetAccessCheck(access);
  graph.grpc_router->SetAccessCheck(access);
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewTokenModule(frame::Graph& graph) {
  graph.Offer(std::make_shared<logic::Token>(graph.token_authority, graph.scheduler, graph.redis,
                                             graph.root_user()));
  return std::make_shared<frame::Module>();
}

}  // namespace auth
