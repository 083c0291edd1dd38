/*
 * Fills the graph's two router slots, replacing what they held, and returns a plain frame::Module.
 */
#include "core/router/module.h"

#include "core/router/grpc_router.h"
#include "core/router/router.h"

namespace router {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  graph.router = std::make_shared<Router>();
  graph.grpc_router = std::make_shared<GrpcRouter>();
  return std::make_shared<frame::Module>();
}

}  // namespace router
