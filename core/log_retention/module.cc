/*
 * Wires log retention together: one logic object, built from the graph's database, redis,
 * operation log, projects and root user, serves all three handlers. The two plan handlers share a
 * class and differ in the task type they are given. AddRoutes then binds each handler to its own
 * route table.
 */
#include "core/log_retention/module.h"

#include "core/log_retention/backup_part.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/frame/module/projects.h"
#include "core/oplog/entries/reads.h"
#include "lib/auth/token_authority.h"

namespace log_retention {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  logic::Deps d;
  d.store = std::make_shared<store::Cycle>(graph.db, graph.redis);
  d.log = graph.Use<oplog::logic::Entries>();
  d.archived = oplog::logic::NewEntriesReading(graph, std::string(store::kArchiveTable));
  d.projects = graph.Find<frame::Projects>();
  // A graph that offers no projects service falls back to a single project.
  if (!d.projects) d.projects = frame::SingleProject();
  d.root_user = graph.root_user();
  auto cycle = std::make_shared<logic::CycleLogic>(std::move(d));
  // Start-up starts the cycles once both servers serve (core/app/timed_work.cc).
  graph.Offer<logic::Cycle>(cycle);
  // The same object goes out under both types, so users of either share its state.
  graph.Offer<logic::CycleLogic>(cycle);
  return std::make_shared<Module>(std::make_shared<handler::Plans>(cycle, graph.token_authority, std::string(plan::kClean)),
                                  std::make_shared<handler::Plans>(cycle, graph.token_authority, std::string(plan::kArchive)),
                                  std::make_shared<handler::ArchivedLog>(cycle, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) {
  frame::AddRouteTable<handler::Plans>(core, clean_, CleanRoutes());
  frame::AddRouteTable<handler::Plans>(core, archive_, ArchiveRoutes());
  frame::AddRouteTable<handler::ArchivedLog>(core, archived_, ArchivedLogRoutes());
}

}  // namespace log_retention
