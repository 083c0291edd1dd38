#include "core/api_permission/face/violation_store.h"

#include <memory>

#include "core/api_permission/store.h"
#include "lib/db/client.h"

namespace api_permission::face {

void StoreViolation(db::Client& db, const ctx::Context& c, const std::string& project, const entity::Row& row) {
  // Only the users of reads are read through the second argument; a write needs none.
  const store::APIPermission records(std::shared_ptr<db::Client>(std::shared_ptr<db::Client>{}, &db), nullptr);
  records.CreateRow(c, project, row);
}

}  // namespace api_permission::face
