// The log retention module ("日志管理"), after the operation log: the plans of the
// operation log on their own scheduler (resumed at start, stopped at close), their
// one-time runs and the archived log, under "/core/cleancycle", "/core/archivecycle"
// and "/core/archivedlog". It offers `log_retention::logic::Cycle`.
#pragma once

#include <functional>
#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/log_retention/handler.h"

namespace log_retention {

std::shared_ptr<app::Module> NewModule(app::Graph& graph);

const app::RouteTable<handler::Plans>& CleanRoutes();
const app::RouteTable<handler::Plans>& ArchiveRoutes();
const app::RouteTable<handler::ArchivedLog>& ArchivedLogRoutes();

class Module : public app::Module {
 public:
  Module(std::shared_ptr<const handler::Plans> clean, std::shared_ptr<const handler::Plans> archive,
         std::shared_ptr<const handler::ArchivedLog> archived, std::function<void()> stop)
      : clean_(std::move(clean)), archive_(std::move(archive)), archived_(std::move(archived)), stop_(std::move(stop)) {}
  void AddRoutes(http::RouterGroup& core) override;
  void Close() override;

 private:
  std::shared_ptr<const handler::Plans> clean_, archive_;
  std::shared_ptr<const handler::ArchivedLog> archived_;
  std::function<void()> stop_;
};

}  // namespace log_retention
