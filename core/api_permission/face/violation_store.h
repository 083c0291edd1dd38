// The store of refused calls as other domains write it: the realtime push stores the refused
// calls other services announce, through the records' own store.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace api_permission::face {

// Inserts the row into the project's "api_permission" (made where it is missing); an id
// that exists throws the store's error.
void StoreViolation(db::Client& db, const ctx::Context& c, const std::string& project, const entity::Row& row);

}  // namespace api_permission::face
