/*
 * Stores a follower's open id and open name on a user's row through the shared SQL client. The
 * factory returns only the interface, and its Bind puts both columns in one UpdateByID typed with
 * the user table, so the pair is written together and no other column is set.
 */
#include "core/user/store/store_open_ids.h"

#include <utility>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {
namespace {

class StoredOpenIds final : public face::OpenIds {
 public:
  explicit StoredOpenIds(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  void Bind(const ctx::Context& c, const std::string& project, const std::string& user_id,
            const std::string& open_id, const std::string& open_name) const override {
    entity::Row set;
    set.Set("openid", open_id);
    set.Set("openName", open_name);
    db_->UpdateByID(c, project, entity::UserSchema().TableName(), user_id,
                    db::Record{std::move(set), &entity::UserSchema().Table()});
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<face::OpenIds> NewOpenIds(std::shared_ptr<db::Client> db) {
  return std::make_shared<StoredOpenIds>(std::move(db));
}

}  // namespace user::store
