// Writes that repair the project's store once: a write that meets a missing project
// database or table (or a column the table lacks) has the tables it needs created or
// widened, the database first, and runs once more.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/context/context.h"

namespace entity {
class Schema;
}  // namespace entity

namespace db {

class Client;

// Creates the tables of the kinds or adds the columns they lack, creating the project's
// database first when a migration meets it missing.
void MigrateKinds(Client& db, const ctx::Context& c, std::string_view project,
                  const std::vector<const entity::Schema*>& kinds);

// The failures a repair answers besides a missing project database or table.
enum class RepairColumns { kNo, kYes };

// Runs `write`; when what it throws classifies as a missing project database or table (or,
// with RepairColumns::kYes, an unknown column), creates the database if it is the one
// missing, migrates `kinds` and runs `write` once more. Any other failure, a failed
// repair and a failure of the second run are rethrown as they stand.
void WriteRepairingOnce(Client& db, const ctx::Context& c, std::string_view project,
                        const std::vector<const entity::Schema*>& kinds, RepairColumns columns,
                        const std::function<void()>& write);

}  // namespace db
