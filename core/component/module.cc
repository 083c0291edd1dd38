/*
 * Builds the component module from the graph: the store and roles go into the component logic,
 * that logic and the optional package logic into the handler, and the handler into the module that
 * registers its routes.
 */
#include "core/component/module.h"

#include "core/component/backup_part.h"
#include "core/media_library/face/library.h"
#include "lib/auth/token_authority.h"
#include "lib/zip/limits.h"

namespace component {

namespace {

class ComponentModule : public frame::Module {
 public:
  explicit ComponentModule(std::shared_ptr<const handler::Component> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Component> handler_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  logic::Deps d;
  d.store = store::NewComponents(graph.db);
  d.roles = graph.Use<role::logic::Role>();
  d.root_user = graph.root_user();
  auto components = std::make_shared<logic::Components>(std::move(d));
  // The packages work over the media library when it runs.
  std::shared_ptr<const logic::Packages> packages;
  // When no library is found the pointer stays null, which the handler accepts.
  if (auto library = graph.Find<media_library::logic::Library>()) packages = std::make_shared<logic::Packages>(library);
  handler::Component::PackageLimits limits;
  limits.zip = graph.Section<zipio::Limits>("Package");
  // Taken from the zip limits read just above, so a fetched package may be as large as an uploaded
  // one.
  limits.fetch.max_bytes = limits.zip.package_bytes;
  // The configured number is counted in seconds.
  limits.fetch.timeout = std::chrono::seconds(graph.Section<int64_t>("PackageFetchTimeout"));
  limits.fetch.allowed_hosts = graph.Section<std::vector<std::string>>("Dashboard.OnlineImport.AllowedHosts");
  return std::make_shared<ComponentModule>(
      std::make_shared<handler::Component>(components, graph.token_authority, std::move(packages), limits));
}

}  // namespace component
