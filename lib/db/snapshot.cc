/*
 * Forwards to Client's own members, so callers of these functions need only its forward
 * declaration.
 */
#include "lib/db/snapshot.h"

#include "lib/db/client.h"

namespace db {

void ReadSnapshot(Client& db, const std::function<void(SimpleClient&)>& fc) {
  db.ReadSnapshot(fc);
}

std::vector<std::string> TableNames(Client& db, std::string_view db_name) {
  return db.TableNames(db_name);
}

}  // namespace db
