/*
 * Builds the archive and clean feature from what the graph provides and ties its lifetime to the
 * returned module. One logic object does the runs for both route sets, while each set has its own
 * settings store, which that object shares to read the settings for the daily jobs. Requests go
 * from the route tables to a handler, and from there to the settings logic or the shared runs.
 * Destroying the module closes the runs.
 */
#include "core/record/archive/module.h"

#include "core/frame/module/projects.h"
#include "core/model/reads.h"
#include "core/oplog/face/audit.h"
#include "core/permission/logic.h"
#include "core/record/archive/backup_part.h"
#include "core/record/query/logic.h"
#include "core/record/write/logic.h"
#include "lib/auth/token_authority.h"
#include "lib/entity/kinds.h"

namespace record::archive {

namespace {

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::TableData> archive, std::shared_ptr<const handler::TableData> clean,
         std::shared_ptr<logic::TableData> runs)
      : archive_(std::move(archive)), clean_(std::move(clean)), runs_(std::move(runs)) {}
  // The graph and both handlers were also given the runs object, so it may outlive this module.
  // Closing it here stops its work at a known point instead of when the last owner lets go.
  ~Module() override { runs_->Close(); }
  void AddRoutes(http::RouterGroup& core) override {
    frame::AddRouteTable<handler::TableData>(core, archive_, ArchiveRoutes());
    frame::AddRouteTable<handler::TableData>(core, clean_, CleanRoutes());
  }

 private:
  std::shared_ptr<const handler::TableData> archive_, clean_;
  std::shared_ptr<logic::TableData> runs_;
};


}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  logic::Deps d;
  d.db = graph.db;
  d.archive_settings = std::make_shared<const store::Settings>(graph.db, entity::ArchiveTableDataSettingSchema());
  d.clean_settings = std::make_shared<const store::Settings>(graph.db, entity::DeleteTableDataSettingSchema());
  d.moves = std::make_shared<const store::Moves>(graph.db, graph.Use<model::store::RecordLayouts>());
  d.models = graph.Use<model::store::Reads>();
  d.records = graph.Use<record::query::logic::Records>();
  d.writes = graph.Use<record::write::logic::Records>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.audit = graph.Find<oplog::logic::AuditLog>();
  d.scheduler = graph.scheduler;
  d.redis = graph.redis;
  d.projects = graph.Find<frame::Projects>();
  // Without a projects service the daily jobs still need a list to walk, so the single-project one
  // stands in.
  if (!d.projects) d.projects = frame::SingleProject();
  d.root_user = graph.root_user();
  // Made before d is moved into the runs below, since both wrappers take their stores from it.
  auto archive_settings = std::make_shared<const logic::Settings>(d.archive_settings);
  auto clean_settings = std::make_shared<const logic::Settings>(d.clean_settings);
  auto runs = std::make_shared<logic::TableData>(std::move(d));
  // Offered to the graph so that other modules can reach the same runs object, and with it the
  // same queue.
  graph.Offer<logic::TableData>(runs);
  // The two handlers differ in their settings, their schema and the final flag, which is false for
  // archive and true for clean.
  auto archive = std::make_shared<const handler::TableData>(archive_settings, entity::ArchiveTableDataSettingSchema(),
                                                            runs, graph.token_authority, false);
  auto clean = std::make_shared<const handler::TableData>(clean_settings, entity::DeleteTableDataSettingSchema(), runs,
                                                          graph.token_authority, true);
  return std::make_shared<Module>(std::move(archive), std::move(clean), std::move(runs));
}

}  // namespace record::archive
