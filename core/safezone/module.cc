#include "core/safezone/module.h"

#include "lib/db/client.h"

namespace safezone {

namespace {

class RecordsModule : public app::Module {
 public:
  explicit RecordsModule(std::shared_ptr<const handler::SafeZone> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::SafeZone> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto store = std::make_shared<const store::SafeZone>(graph.db);
  auto records = std::make_shared<const logic::SafeZone>(std::move(store));
  return std::make_shared<RecordsModule>(std::make_shared<const handler::SafeZone>(std::move(records)));
}

}  // namespace safezone
