// The writes of user rows other owners' stores make on their transactions (user/reads.h).
#include <vector>

#include "core/frame/errors.h"
#include "core/user/reads.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace user::store {

void CreateUserByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, entity::Row* user) {
  if (user == nullptr) throw errors::New400Response(frame::codes::kNoRow, "");
  if (user->Text("id").empty()) user->Set("id", crypto::NewObjectID());
  const auto& users = entity::UserSchemaNoStruct();
  std::vector<db::Record> rows{db::Record{*user, &users.Table()}};
  tx.Create(c, project, users.TableName(), &rows);
}

}  // namespace user::store
