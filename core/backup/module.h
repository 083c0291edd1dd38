// Backups as the last entry of the start order ("备份"): the parts of every domain before
// it, the job slot (cancelled and joined at shutdown), the periodic plans (their start-up
// is offered to the timed work), the routes of "/core/backup", "/core/backupCycle",
// "/core/taskmanager" and "/core/configDb".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/backup/cycle_handler.h"
#include "core/backup/handler.h"
#include "core/router/grpc_methods.h"

namespace backup {

const frame::RouteTable<handler::Backup>& Routes();
const frame::RouteTable<handler::BackupCycle>& CycleRoutes();
const frame::RouteTable<handler::TaskManager>& TaskRoutes();
const frame::RouteTable<handler::ConfigDb>& ConfigDbRoutes();
const router::GrpcMethods& Methods();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace backup
