// What the domains' stores write around the client: filters of one column, the typed read
// of a fixed record kind, and the rule that a project or table not made yet holds no rows.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/entity/row.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"

namespace db {

// {"column": value}; a list value means "one of".
json::object Where(std::string_view column, json::value value);
// The texts as a JSON list, for a "one of" filter.
json::array TextList(const std::vector<std::string>& items);

// Rows of a fixed kind under the filter, with an optional projection (a healing read).
std::vector<entity::Row> ReadKind(Client& db, const ctx::Context& c, std::string_view project,
                                  const entity::Schema& kind, json::object filter, json::object projection = {});

// Inserts rows of a fixed kind (none: nothing is sent).
void CreateKind(SimpleClient& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                const std::vector<entity::Row>& rows);
// Replaces the rows of a fixed kind whose `column` holds `value` by `rows`, on the caller's
// transaction (a user's links, for instance).
void ReplaceKindRowsOf(SimpleClient& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                       std::string_view column, const std::string& value, const std::vector<entity::Row>& rows);

// Whether the failure is a missing project database or table: what a read of a store not
// made yet meets, which answers as no rows.
bool ReadsAsEmpty(const SimpleClient& db, std::string_view project, std::exception_ptr err);

}  // namespace db
