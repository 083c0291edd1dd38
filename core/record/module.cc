#include "core/record/module.h"

#include "core/app/config/config.h"
#include "lib/auth/token_authority.h"

namespace record {

namespace {

class Module : public app::Module {
 public:
  explicit Module(std::shared_ptr<const handler::TableData> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable<handler::TableData>(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::TableData> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  handler::Deps d;
  d.reads = graph.Use<query::logic::Records>();
  d.writes = graph.Use<write::logic::Records>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.importer = graph.Find<import::logic::Importer>();
  d.tokens = graph.token_authority;
  d.root_user = graph.settings().app.root.user_name;
  return std::make_shared<Module>(std::make_shared<handler::TableData>(std::move(d)));
}

}  // namespace record
