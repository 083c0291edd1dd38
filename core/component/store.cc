/*
 * Reads component rows through the SQL client and attaches each one's owner from the user table.
 * The component is read first, since its "user" text is the key for the second read, and secrets
 * are dropped from a user row before it is attached.
 */
#include "core/component/store.h"

#include <algorithm>
#include <map>

#include "core/kit/record_store.h"
#include "lib/db/client.h"
#include "lib/db/find_in.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace component::store {

namespace {

const entity::Schema& Kind() { return entity::ComponentSchema(); }

using kit::DropUserSecrets;

class SqlComponents : public kit::RowTableStore<Components> {
 public:
  // The base is initialised before db_, so it gets a copy of the pointer and the member may then
  // take the original.
  explicit SqlComponents(std::shared_ptr<db::Client> db) : RowTableStore(db, Kind()), db_(std::move(db)) {}

  int64_t CountName(const ctx::Context& c, std::string_view project, std::string_view id,
                    std::string_view name) const override {
    return table().CountNameHolders(c, project, id, name);
  }

  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, Kind().TableName(), std::string(id), &row, &Kind().Table())) return {};
    // A component without an owner, or whose owner no longer exists, is still answered, just
    // without related["user"].
    if (const std::string owner = row.Text("user"); !owner.empty()) {
      entity::Row user;
      const entity::Schema& users = entity::UserSchema();
      if (db_->FindByID(c, project, users.TableName(), owner, &user, &users.Table())) {
        DropUserSecrets(user);
        row.SetRelated("user", std::move(user));
      }
    }
    return row;
  }

  Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    json::object main, users;
    // Splits the projection in two: {"remark":1,"user.phone":1} gives main "remark" and "user",
    // and users "id", "name" and "phone". The "user" column must stay in main, as the owners are
    // looked up by it.
    for (const auto& [key, value] : option.project) {
      const std::string_view k = key;
      if (k != "user" && !k.starts_with("user.")) {
        main[key] = value;
        continue;
      }
      main["user"] = 1;
      users["id"] = 1;
      users["name"] = 1;
      // "user." is five characters, so "user.phone" yields "phone", while plain "user" adds no
      // further field.
      if (k.size() > 5) users[k.substr(5)] = value;
    }
    // Erased after the loop, so that a caller who names "user.password" still does not have it
    // read.
    users.erase("password");
    users.erase("oldPwdList");
    // Set last, so these win over whatever value the caller gave the two keys.
    main["id"] = 1;
    main["name"] = 1;
    option.project = std::move(main);
    Page page;
    db::Holder h;
    h.type = &Kind().Table();
    page.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
    // Empty only when no owner key was projected; the second read is then spared.
    if (!users.empty()) {
      const std::vector<std::string> ids = kit::DistinctTexts(h.rows, "user");
      std::map<std::string, entity::Row, std::less<>> owners;
      const entity::Schema& kind = entity::UserSchema();
      for (auto& u : db::FindIn(*db_, c, project, kind.TableName(), kind.Table(), "id", ids, users)) {
        DropUserSecrets(u);
        owners.emplace(u.Text("id"), std::move(u));
      }
      for (auto& row : h.rows) {
        // Copied, not moved, because several rows of the page may share one owner.
        if (auto it = owners.find(row.Text("user")); it != owners.end()) row.SetRelated("user", it->second);
      }
    }
    page.rows = std::move(h.rows);
    return page;
  }


 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<Components> NewComponents(std::shared_ptr<db::Client> db) {
  return std::make_shared<SqlComponents>(std::move(db));
}

}  // namespace component::store
