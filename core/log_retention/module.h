// The log retention module ("日志管理"), after the operation log: the plans of the
// operation log on their own scheduler (started and resumed by start-up's timed work,
// which also stops them), their
// one-time runs and the archived log, under "/core/cleancycle", "/core/archivecycle"
// and "/core/archivedlog". It offers `log_retention::logic::Cycle` and the
// `logic::CycleLogic` whose Start start-up calls.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/log_retention/handler.h"

namespace log_retention {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Plans>& CleanRoutes();
const frame::RouteTable<handler::Plans>& ArchiveRoutes();
const frame::RouteTable<handler::ArchivedLog>& ArchivedLogRoutes();

class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::Plans> clean, std::shared_ptr<const handler::Plans> archive,
         std::shared_ptr<const handler::ArchivedLog> archived)
      : clean_(std::move(clean)), archive_(std::move(archive)), archived_(std::move(archived)) {}
  void AddRoutes(http::RouterGroup& core) override;

 private:
  std::shared_ptr<const handler::Plans> clean_, archive_;
  std::shared_ptr<const handler::ArchivedLog> archived_;
};

}  // namespace log_retention
