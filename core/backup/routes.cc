// The routes of "/core/backup", "/core/backupCycle", "/core/taskmanager" and "/core/configDb": a restore
// overwrites users, roles and settings and a package carries every user row, so every
// route is for the root user and administrators. "export" and "import" are matched before
// ":id".
#include "core/backup/module.h"

namespace backup {

const frame::RouteTable<handler::Backup>& Routes() {
  using enum frame::Access;
  using H = handler::Backup;
  static const frame::RouteTable<H> table = {
      {"GET", "/backup/export", &H::Export, kAdmin}, {"GET", "/backup/import", &H::Import, kAdmin},
      {"POST", "/backup/upload", &H::Upload, kAdmin}, {"GET", "/backup/download/:id", &H::Download, kAdmin},
      {"GET", "/backup", &H::Query, kAdmin},         {"GET", "/backup/:id", &H::Get, kAdmin},
      {"PATCH", "/backup/:id", &H::Update, kAdmin},  {"DELETE", "/backup/:id", &H::Delete, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::TaskManager>& TaskRoutes() {
  using enum frame::Access;
  using H = handler::TaskManager;
  static const frame::RouteTable<H> table = {
      {"GET", "/taskmanager", &H::Query, kAdmin},        {"GET", "/taskmanager/:id", &H::Get, kAdmin},
      {"POST", "/taskmanager", &H::Create, kAdmin},      {"PATCH", "/taskmanager/:id", &H::Update, kAdmin},
      {"PUT", "/taskmanager/:id", &H::Replace, kAdmin},  {"DELETE", "/taskmanager/:id", &H::Delete, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::BackupCycle>& CycleRoutes() {
  using enum frame::Access;
  using H = handler::BackupCycle;
  static const frame::RouteTable<H> table = {
      {"POST", "/backupCycle", &H::Create, kAdmin},     {"DELETE", "/backupCycle/:id", &H::Delete, kAdmin},
      {"PATCH", "/backupCycle/:id", &H::Update, kAdmin}, {"GET", "/backupCycle/:id", &H::Get, kAdmin},
      {"GET", "/backupCycle", &H::Query, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::ConfigDb>& ConfigDbRoutes() {
  using enum frame::Access;
  using H = handler::ConfigDb;
  static const frame::RouteTable<H> table = {
      {"GET", "/configDb/collectionNames", &H::CollectionNames, kAdmin},
      {"GET", "/configDb/download", &H::Download, kAdmin},
      {"POST", "/configDb/upload", &H::Upload, kAdmin},
  };
  return table;
}

// The platform's services call these as the service's own identity (the root user or an
// application user), as the other gRPC writes are called.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.BackupService",
                                            {{"Query", kService},
                                             {"Get", kService},
                                             {"Delete", kService},
                                             {"Update", kService},
                                             {"Import", kService},
                                             {"Export", kService},
                                             {"Upload", kService},
                                             {"Download", kService}}};
  return table;
}

}  // namespace backup
