// The first settings row of a project registration, inside the registration's transaction.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace setting::store {

// Makes `row` the project's one settings row inside the caller's transaction: every
// stored row is removed, then the row is inserted (with a new object id when it has none).
// Codes: frame::codes::kNoRow (a null row).
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row);

}  // namespace setting::store
