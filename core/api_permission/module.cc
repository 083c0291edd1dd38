#include "core/api_permission/module.h"

#include "core/user/reads.h"
#include "lib/db/client.h"

namespace api_permission {

namespace {

class RecordsModule : public app::Module {
 public:
  explicit RecordsModule(std::shared_ptr<const handler::APIPermission> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::APIPermission> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  auto store = std::make_shared<const store::APIPermission>(graph.db, graph.Find<user::store::Reads>());
  auto records = std::make_shared<const logic::APIPermission>(std::move(store));
  return std::make_shared<RecordsModule>(std::make_shared<const handler::APIPermission>(std::move(records)));
}

}  // namespace api_permission
