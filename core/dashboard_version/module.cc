/*
 * Builds the version logic from the services of the graph and puts it behind the route table.
 * NewModule fills the logic's dependencies, wraps the logic in the request handler and gives the
 * handler to a module, which adds the routes when AddRoutes is called.
 */
#include "core/dashboard_version/module.h"

#include "core/permission/face/node_filters.h"
#include "lib/auth/token_authority.h"

namespace dashboard_version {

namespace {

class VersionModule : public frame::Module {
 public:
  explicit VersionModule(std::shared_ptr<const handler::Version> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Version> handler_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = store::NewVersions(graph.db);
  d.roles = graph.Use<role::logic::Role>();
  std::shared_ptr<const permission::logic::NodeFilters> permissions = graph.Use<permission::logic::NodeFilters>();
  // Holds the permission service by shared pointer, so it lives as long as the logic. Record ids
  // become texts here, ready to compare with "tableData".
  d.record_filters = [permissions](const ctx::Context& c, const std::string& project, const std::string& user) {
    std::vector<store::RecordGrant> grants;
    for (const auto& entry : permissions->GetFilterIDs(c, project, user)) {
      grants.push_back({entry.table_id, store::RecordIdTexts(entry.data), entry.all});
    }
    return grants;
  };
  d.root_user = graph.root_user();
  auto versions = std::make_shared<logic::Versions>(std::move(d));
  return std::make_shared<VersionModule>(std::make_shared<handler::Version>(versions, graph.token_authority));
}

}  // namespace dashboard_version
