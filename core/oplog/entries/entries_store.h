// The log's own rewrites of one entry (update, replace, delete) and the check that an
// entry lies within what its reader may see.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace oplog::store {

// Writes the entry's columns of `doc` (which holds its "id") over the stored ones.
void UpdateEntry(const ctx::Context& c, const std::string& project, db::Client& db, const json::object& doc);
// Stores `doc` (which holds its "id") as the whole entry.
void ReplaceEntry(const ctx::Context& c, const std::string& project, db::Client& db, const json::object& doc);
void DeleteEntry(const ctx::Context& c, const std::string& project, db::Client& db, const std::string& id);

// Whether the entry `id` of `table` (the log or its archive copy) matches one of the
// alternatives.
bool EntryMatches(const ctx::Context& c, const std::string& project, db::Client& db, const std::string& table,
                  const std::string& id, json::array alternatives);

}  // namespace oplog::store
