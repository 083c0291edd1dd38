// The user rows the login domain checks and changes: the count behind "no users yet", the
// lock, inactivity and rehashed-password columns, and the name check of a profile change.
#include "core/user/store.h"
#include "lib/cache/change_notices.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

namespace {

class Rows : public LoginRows {
 public:
  Rows(std::shared_ptr<db::Client> db, cache::ChangeAnnouncer changes)
      : db_(db), users_(db, NewDeptTables(db)), changes_(std::move(changes)) {}

  int64_t Count(const ctx::Context& c, std::string_view project) const override {
    const auto& kind = entity::UserSchemaNoStruct();
    return db_->Count(c, project, kind.TableName(), {}, &kind.Table());
  }

  void UpdateByID(const ctx::Context& c, std::string_view project, std::string_view id,
                  const entity::Row& columns) const override {
    db::Record set;
    set.row = columns;
    set.type = &entity::UserSchemaNoStruct().Table();
    db_->UpdateByID(c, project, "user", std::string(id), set);
    changes_(project, cache::kUserKind, id);
  }

  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                 std::string_view name) const override {
    users_.CheckName(c, project, id, name);
  }

 private:
  std::shared_ptr<db::Client> db_;
  User users_;
  cache::ChangeAnnouncer changes_;
};

}  // namespace

std::shared_ptr<const LoginRows> NewLoginRows(std::shared_ptr<db::Client> db, cache::ChangeAnnouncer changes) {
  return std::make_shared<Rows>(std::move(db), std::move(changes));
}

std::shared_ptr<const Reads> NewReads(std::shared_ptr<db::Client> db) {
  return std::make_shared<User>(db, NewDeptTables(db));
}

}  // namespace user::store
