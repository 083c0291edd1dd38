#include "core/collection/module.h"

#include <vector>

#include "core/app/config/config.h"
#include "core/role/logic.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace collection {

namespace {

class CollectionModule : public app::Module {
 public:
  explicit CollectionModule(std::vector<std::shared_ptr<const handler::Collection>> handlers)
      : handlers_(std::move(handlers)) {}
  void AddRoutes(http::RouterGroup& core) override {
    for (size_t i = 0; i < handlers_.size(); ++i) app::AddRouteTable(core, handlers_[i], Routes(*All()[i]));
  }

 private:
  std::vector<std::shared_ptr<const handler::Collection>> handlers_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const std::string root = graph.settings().app.root.user_name;
  auto users = graph.Find<user::store::Reads>();
  auto may_write = [db = graph.db, root, users](const ctx::Context& c, const std::string& project,
                                                const std::string& user_id) {
    if (user_id.empty()) return false;
    if (user_id == root || role::logic::AdminRoleCheck(c, *db, project, user_id)) return true;
    return users && users->Get(c, project, user_id).Text("type") == "app";
  };
  std::vector<std::shared_ptr<const handler::Collection>> handlers;
  for (const Description* d : All()) {
    auto records = std::make_shared<logic::Collection>(*d, store::NewCollection(graph.db, *d));
    handlers.push_back(std::make_shared<handler::Collection>(records, graph.token_authority, may_write));
  }
  return std::make_shared<CollectionModule>(std::move(handlers));
}

}  // namespace collection
