// The store's insert as the writer uses it: the save rule already decided.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace oplog::logic {

// Whether the dependency document (may be null) lists the platform service `name`.
bool ServiceDeployed(const json::object* dependency, std::string_view name);

// Takes the secrets out of the users an entry document names ("user", "userops",
// "confirmUser"), whatever the user form carries.
void DropUserSecrets(json::object& entry);

// A row of a table read without a record type (a model's records, a grouped read) as a
// document: its values as they came, times as RFC 3339 text.
json::object RecordDocument(const entity::Row& row);

// Saves the row into the project's "log" (a new object id when it has none); the row then
// holds what storage filled in (the insert time), so that it reads as the stored entry.
void InsertEntry(const ctx::Context& c, std::string_view project, db::Client& db, entity::Row& row);

// Inserts the row on `tx` (a transaction of the caller's or of the writer's), keeping the
// row whether or not the INSERT went through, so that it can be stored again.
void InsertEntryOn(const ctx::Context& c, std::string_view project, db::SimpleClient& tx, entity::Row& row);

// The rows of the project's "log", as the count limit compares them. A failed count throws.
int64_t CountEntries(const ctx::Context& c, std::string_view project, db::Client& db);

}  // namespace oplog::logic
