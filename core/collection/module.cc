/*
 * Builds, for each description, a store, the logic over it and a handler over that, then mounts
 * every handler's route table on the core router group. The handlers share one caller check for
 * writes, taken from the graph.
 */
#include "core/collection/module.h"

#include <vector>

#include "core/frame/module/caller_check.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace collection {

namespace {

class CollectionModule : public frame::Module {
 public:
  explicit CollectionModule(std::vector<std::shared_ptr<const handler::Collection>> handlers)
      : handlers_(std::move(handlers)) {}
  void AddRoutes(http::RouterGroup& core) override {
    // Handler and description are paired by position alone, so All() must keep the order NewModule
    // filled the handlers in.
    for (size_t i = 0; i < handlers_.size(); ++i) frame::AddRouteTable(core, handlers_[i], Routes(*All()[i]));
  }

 private:
  std::vector<std::shared_ptr<const handler::Collection>> handlers_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  const frame::CallerCheck may_write = graph.Use<frame::PrivilegedCallers>()->check;
  std::vector<std::shared_ptr<const handler::Collection>> handlers;
  for (const Description* d : All()) {
    auto records = std::make_shared<logic::Collection>(*d, store::NewCollection(graph.db, *d));
    handlers.push_back(std::make_shared<handler::Collection>(records, graph.token_authority, may_write));
  }
  return std::make_shared<CollectionModule>(std::move(handlers));
}

}  // namespace collection
