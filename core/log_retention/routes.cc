// The routes of log retention. Plans and their runs, restores and deletes of archived
// entries need the root user or an administrator; the archived log's reads any user, who
// sees what the log's rules let him see. "cleanonce" and "archiveonce" are POST routes of
// their own, so no plan id can take their place.
#include "core/log_retention/module.h"

namespace log_retention {

const frame::RouteTable<handler::Plans>& CleanRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Plans> table = {
      {"GET", "/cleancycle", &handler::Plans::Query, kAdmin},
      {"POST", "/cleancycle", &handler::Plans::Create, kAdmin},
      {"POST", "/cleancycle/cleanonce", &handler::Plans::RunOnce, kAdmin},
      {"GET", "/cleancycle/:id", &handler::Plans::Get, kAdmin},
      {"PATCH", "/cleancycle/:id", &handler::Plans::Update, kAdmin},
      {"DELETE", "/cleancycle/:id", &handler::Plans::Delete, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::Plans>& ArchiveRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Plans> table = {
      {"GET", "/archivecycle", &handler::Plans::Query, kAdmin},
      {"POST", "/archivecycle", &handler::Plans::Create, kAdmin},
      {"POST", "/archivecycle/archiveonce", &handler::Plans::RunOnce, kAdmin},
      {"GET", "/archivecycle/:id", &handler::Plans::Get, kAdmin},
      {"PATCH", "/archivecycle/:id", &handler::Plans::Update, kAdmin},
      {"DELETE", "/archivecycle/:id", &handler::Plans::Delete, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::ArchivedLog>& ArchivedLogRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::ArchivedLog> table = {
      {"GET", "/archivedlog", &handler::ArchivedLog::Query, kUser},
      {"GET", "/archivedlog/:id", &handler::ArchivedLog::Get, kUser},
      {"POST", "/archivedlog/restore/:id", &handler::ArchivedLog::Restore, kAdmin},
      {"DELETE", "/archivedlog/:id", &handler::ArchivedLog::Delete, kAdmin},
  };
  return table;
}

}  // namespace log_retention
