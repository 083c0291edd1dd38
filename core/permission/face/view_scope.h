// The records of a model a user may view or change, as the record reads and writes, the
// device lookups and the per-asset records narrow their options before they reach storage:
// the root user and administrators read everything; anybody else reads through the
// model's "view" (or "edit") settings, and then through its departments of a
// department-type model or through its node filter.
#pragma once

#include <optional>
#include <string>

#include "core/permission/filter/filter_entry.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace permission::logic {

class TableData;

struct ViewScopeInput {
  std::string project;
  std::string user_id;
  std::string root_user;     // `UserName` of the "Root" settings block
  json::object model;        // the model document: "id", "permission", "function"
  std::string query_string;  // the caller's option as JSON text, which the "view" settings read;
                             // empty: the option's own filter as it stands
};
// Narrows the option's filter in place; false when the user may view no record of the
// model (the read then answers nothing). Failures of the reads behind it throw.
bool NarrowToView(const TableData& permissions, db::Client& db, const ctx::Context& c, const ViewScopeInput& in,
                  db::QueryOption& option);
// The same scope for the records a user may change: the "edit" settings in place of
// "view", then the same departments or node filter. Every write of an existing record
// checks that the record lies inside it.
bool NarrowToEdit(const TableData& permissions, db::Client& db, const ctx::Context& c, const ViewScopeInput& in,
                  db::QueryOption& option);
// What the scopes read of a user who is neither the root user nor an administrator: his
// user row, his login context, and his node filter once a scope needs it. A read that
// narrows several times for one caller (a page, its related records, its edit flags)
// reads them once.
struct ReaderContext {
  entity::Row user;                  // as TableData::GetCaller answers it
  json::object info;                 // as GetCurrentUserInfo answers it
  std::optional<NodeFilter> nodes;   // as GetFilterIDs answers it
  bool cached = false;               // `info` came from the login cache
};
ReaderContext ReadReaderContext(const TableData& permissions, const ctx::Context& c, const std::string& project,
                                const std::string& user_id);
// The same over the user's row read before (the administrator check reads it too).
ReaderContext ReadReaderContext(const TableData& permissions, const ctx::Context& c, const std::string& project,
                                const std::string& user_id, entity::Row user);
// NarrowToView and NarrowToEdit for such a user, over his context read before (the node
// filter read into it when first needed); `operation` is "view" or "edit".
bool NarrowWithContext(const TableData& permissions, const ctx::Context& c, const ViewScopeInput& in,
                       ReaderContext& reader, const std::string& operation, db::QueryOption& option);

}  // namespace permission::logic
