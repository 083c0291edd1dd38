// Unique indexes for the projects made before them: a kind that gains a unique index
// (model titles, user, role and department names, ...) gets it in every project that
// already holds its table, once, at start. A table whose rows would break the index keeps
// its rows and goes without the index; start-up reports it with the table and index. The
// same pass drops the unique index tables of before kept beside their primary key.
#pragma once

#include <memory>
#include <span>

#include "core/frame/module/module.h"

namespace db {
class Client;
}
namespace entity {
class Schema;
}

namespace app {

// Migrates, in every project holding it, the table of each kind that declares a unique
// index or a primary key (every stored kind when none are given); a failure on one table is logged and the
// others go on.
void AddMissingUniqueIndexes(db::Client& db, std::span<const entity::Schema* const> kinds);
void AddMissingUniqueIndexes(db::Client& db);

// The step above as a module after the SQL client's.
std::shared_ptr<frame::Module> NewUniqueIndexModule(frame::Graph& graph);

}  // namespace app
