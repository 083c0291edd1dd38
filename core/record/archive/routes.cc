// The routes of "/core/tabledataarchive" and "/core/tabledataclean": setting writes for
// administrators, reads and the one-time runs for users (the runs act within the caller's
// scope), the restore for a user who may add records to the model.
#include "core/record/archive/module.h"

namespace record::archive {

const frame::RouteTable<handler::TableData>& ArchiveRoutes() {
  using enum frame::Access;
  using H = handler::TableData;
  static const frame::RouteTable<H> table = {
      {"GET", "/tabledataarchive/instantArchive", &H::Instant, kUser},
      {"POST", "/tabledataarchive/restore", &H::Restore, kUser},
      {"GET", "/tabledataarchive", &H::Query, kUser},
      {"GET", "/tabledataarchive/:id", &H::Get, kUser},
      {"POST", "/tabledataarchive", &H::Create, kAdmin},
      {"PATCH", "/tabledataarchive/:id", &H::Update, kAdmin},
      {"PUT", "/tabledataarchive/:id", &H::Replace, kAdmin},
      {"DELETE", "/tabledataarchive/:id", &H::Delete, kAdmin},
  };
  return table;
}

const frame::RouteTable<handler::TableData>& CleanRoutes() {
  using enum frame::Access;
  using H = handler::TableData;
  static const frame::RouteTable<H> table = {
      {"GET", "/tabledataclean/instantDelete", &H::Instant, kUser},
      {"GET", "/tabledataclean", &H::Query, kUser},
      {"GET", "/tabledataclean/:id", &H::Get, kUser},
      {"POST", "/tabledataclean", &H::Create, kAdmin},
      {"PATCH", "/tabledataclean/:id", &H::Update, kAdmin},
      {"PUT", "/tabledataclean/:id", &H::Replace, kAdmin},
      {"DELETE", "/tabledataclean/:id", &H::Delete, kAdmin},
  };
  return table;
}

}  // namespace record::archive
