/*
 * Keeps the "role" and "user_role" tables of a project: SqlStore serves reads and role writes
 * through its own client, while the free functions work on a client or transaction that the caller
 * passes in. A role and its users are joined in steps, from the role to its links by "roleId" and
 * on to the user rows by "userId", with password fields stripped on the way out. The administrator
 * check walks the other way, from a user through the links to role names. Writes made by SqlStore
 * end in Changed, which announces them once they have succeeded; the functions that take a
 * transaction announce nothing, since the caller still decides whether to commit.
 */
#include "core/role/store.h"

#include <map>
#include <utility>

#include "core/kit/member_group_store.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/hash_writes.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/db/find_in.h"
#include "lib/db/flat_rows.h"
#include "lib/db/linked_rows.h"
#include "lib/db/member_table.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/util/filter_positions.h"

namespace role::store {

namespace {

constexpr std::string_view kRole = "role";
constexpr std::string_view kUserRole = "user_role";
constexpr std::string_view kUser = "user";

// Roles and their members; an empty id or name in a partial change keeps the stored one.
const db::MemberTable& RoleMembers() {
  static const db::MemberTable table{&entity::RoleSchema(), "idx_role_name", &entity::UserRole(), "roleId",
                                     {"id", "name"}};
  return table;
}

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

std::vector<entity::Row> Links(db::Client& db, const ctx::Context& c, std::string_view project,
                               std::string_view column, const std::vector<std::string>& ids) {
  return db::FindIn(db, c, project, kUserRole, entity::UserRole().Table(), column, ids);
}

// Users as members are shown: never their password or its history.
void DropSecrets(entity::Row& user) {
  user.values.erase("password");
  user.values.erase("oldPwdList");
}

// Secrets are removed twice on purpose. Taking them out of the projection stops a caller from
// asking for them, but Get passes an empty projection, which names no columns at all, so the
// fetched rows are stripped as well.
std::vector<entity::Row> Users(db::Client& db, const ctx::Context& c, std::string_view project,
                               const std::vector<std::string>& ids, json::object projection) {
  projection.erase("password");
  projection.erase("oldPwdList");
  auto users = db::FindIn(db, c, project, kUser, entity::UserSchema().Table(), "id", ids, std::move(projection));
  for (auto& u : users) DropSecrets(u);
  return users;
}

class SqlStore : public kit::MemberGroupStore<Store> {
 public:
  // redis is copied into redis_ and only then moved into changes_. Members are initialised in
  // declaration order, so redis_ must stay declared before changes_; swapped, redis_ would copy an
  // emptied pointer and DropCached would quietly do nothing.
  SqlStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
           std::shared_ptr<cache::ChangeNotices> notices)
      : MemberGroupStore(std::move(db), RoleMembers()), redis_(redis), changes_{std::move(redis), std::move(notices)} {}


  // Splits one projection into a role part and a user part, reads the page of roles, then attaches
  // users only if some key asked for them. For example {"disabled": 1, "users.phone": 1} reads
  // "id", "name" and "disabled" of the roles, and "id", "name" and "phone" of their users.
  RolePage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    json::object users;
    json::object roles;
    for (const auto& [key, value] : option.project) {
      const std::string_view k = key;
      if (k == "users" || k.starts_with("users.")) {
        users["id"] = 1;
        users["name"] = 1;
        // "users." is six characters long, so "users.phone" yields "phone", while a bare "users"
        // adds no field beyond the two defaults.
        if (k.size() > 6) users[k.substr(6)] = value;
        continue;
      }
      roles[key] = value;
    }
    roles["id"] = 1;
    roles["name"] = 1;
    roles.erase("uid");
    // Replaced only after the loop, which walks option.project and views its keys.
    option.project = std::move(roles);
    RolePage page;
    db::Holder h{{}, &entity::RoleSchema().Table()};
    page.count = db_->FindFilter(c, project, kRole, std::move(option), &h);
    page.rows = std::move(h.rows);
    // Any "users" key puts "id" and "name" into this object, so it is empty exactly when no users
    // were requested, and removing the secrets below cannot empty it.
    if (!users.empty()) {
      users.erase("password");
      users.erase("oldPwdList");
      db::AttachLinked(*db_, c, project, page.rows, "users",
                       {kUserRole, &entity::UserRole().Table(), "roleId", "userId", kUser, &entity::UserSchema().Table(),
                        std::move(users), DropSecrets, 120050021, 120050011});
    }
    return page;
  }

  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row role;
    if (!db_->FindByID(c, project, kRole, std::string(id), &role, &entity::RoleSchema().Table())) return {};
    std::vector<std::string> user_ids;
    for (const auto& link : QueryRoleUserByRole(c, project, {std::string(id)})) user_ids.push_back(link.Text("userId"));
    // Set even when the role has no members, so a found role carries the array in either case. The
    // ids come from the links, not from user rows: with links to u1 and u2 but no row for u2,
    // "userIds" holds both and "users" only u1.
    role.carried["userIds"] = TextArray(user_ids);
    if (!user_ids.empty()) role.related["users"] = Users(*db_, c, project, user_ids, {});
    return role;
  }

  std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& user_ids) const override {
    return Links(*db_, c, project, "userId", user_ids);
  }
  std::vector<entity::Row> QueryRoleUserByRole(const ctx::Context& c, std::string_view project,
                                               const std::vector<std::string>& role_ids) const override {
    return Links(*db_, c, project, "roleId", role_ids);
  }
  bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const override {
    return AdminRoleCheck(c, *db_, std::string(project), std::string(user_id));
  }


  // Role and links go in one transaction, so a failure in the second delete also keeps the role,
  // and no links are left pointing to a deleted role.
  void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    Members().Run(c, project, [&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, kRole, std::string(id));
      db::QueryOption q;
      q.filter["roleId"] = id;
      tx.DeleteFilter(c, project, kUserRole, std::move(q));
    });
    // Reached only when the transaction has returned without throwing. Announced any earlier,
    // other instances could read the old state again and keep it.
    Changed(project);
  }

  void FillDisabled(const ctx::Context& c, std::string_view project) const override {
    const auto unset = [] {
      db::QueryOption q;
      q.filter = json::object{{"disabled", nullptr}};
      return q;
    };
    // Stops repeated calls from announcing a change, and so making every instance read its users
    // again, when there is nothing to fill. Roles already holding true or false match neither the
    // count nor the update.
    if (db_->Count(c, project, kRole, unset(), &entity::RoleSchema().Table()) == 0) return;
    db::Record set;
    set.row.values.emplace("disabled", false);
    db_->UpdateFilter(c, project, kRole, unset(), set);
    Changed(project);
  }

  void DropCached(const ctx::Context& c, std::string_view project, std::string_view role_id,
                  const std::vector<std::string>& user_ids) const override {
    if (!redis_) return;
    try {
      // An empty role id drops only the login contexts.
      if (!role_id.empty()) cache::Delete(c, *redis_, project, "role", role_id);
      for (const auto& u : user_ids) cache::Delete(c, *redis_, project, "loginInfo", u);
    } catch (const std::exception& e) {
      logger::Errorf("角色缓存删除失败: %s", e.what());
    }
  }

 private:
  // A role's name, state or members decide who is an administrator: every acting user of
  // the project is read again, on every instance.
  void Changed(std::string_view project) const { changes_(project, cache::kUserKind, ""); }
  void Written(std::string_view project) const override { Changed(project); }

  std::shared_ptr<redisdb::Client> redis_;
  cache::ChangeAnnouncer changes_;
};

}  // namespace

// Goes from the cheapest answer to the dearest and stops at the first yes: the user's flag, then
// the role ids of the links, then the names of those roles. A user without the flag but linked to
// r1 and r2 is an administrator if either of them bears the protected name.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id) {
  const entity::Schema& users = entity::UserSchema();
  // Only the flag of the user's row: the whole row holds some fifty columns.
  db::FlatRows flag;
  db::QueryOption by_user;
  by_user.filter["id"] = user_id;
  by_user.project = {{"isSuper", 1}};
  db.FindFilterFlat(c, project, users.TableName(), std::move(by_user), &users.Table(), &flag);
  if (flag.size() == 0) {
    // No row, or no table: the read by id tells them apart, failing for a missing table.
    entity::Row user;
    db.FindByID(c, project, users.TableName(), user_id, &user, &users.Table());
    flag = db::Flattened({user});
  }
  // A missing flag is not a no: control falls through to the links, which is how an id without a
  // user row can still be an administrator.
  const size_t super = flag.size() == 0 ? std::string_view::npos : flag.Find("isSuper");
  if (super != std::string_view::npos) {
    // A null or non-boolean cell gives a null pointer here and counts as not set.
    if (const bool* on = std::get_if<bool>(&flag.At(0, super)); on != nullptr && *on) return true;
  }

  // Only the role ids of the user's links, in no order: any of them answers, and a sort
  // would cost the read a sorter of its own.
  db::FlatRows links;
  db::QueryOption by_member;
  by_member.filter["userId"] = user_id;
  by_member.project = {{"roleId", 1}};
  db.FindFilterFlat(c, project, kUserRole, std::move(by_member), &entity::UserRole().Table(), &links);
  std::vector<std::string> role_ids;
  if (const size_t role = links.Find("roleId"); role != std::string_view::npos) {
    for (size_t i = 0; i < links.size(); ++i) {
      if (const auto* id = std::get_if<std::string>(&links.At(i, role))) role_ids.push_back(*id);
    }
  }
  // Without links there is no role to look up, so the third read is skipped.
  if (role_ids.empty()) return false;
  const entity::Schema& roles_kind = entity::RoleSchema();
  db::Holder roles{{}, &roles_kind.Table()};
  db::QueryOption by_id;
  by_id.filter["id"] = TextArray(role_ids);
  by_id.project = {{"id", 1}, {"name", 1}};
  db.FindFilter(c, project, roles_kind.TableName(), std::move(by_id), &roles);
  for (const auto& r : roles.rows) {
    // The name is compared here rather than in the filter, because a database collation may treat
    // a name with a trailing blank as equal, which would make members of a lookalike role
    // administrators.
    if (r.Text("name") == kSuperAdminRoleName) return true;
  }
  return false;
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links) {
  if (role == nullptr) throw errors::New400Response(120050015, "");
  // Must come before the row is copied into role_records, so that the stored row and the caller's
  // *role get the same id. The links are inserted as given: a generated id is not filled into
  // them, so a caller whose links must point to this role sets the id beforehand.
  if (role->Text("id").empty()) role->Set("id", crypto::NewObjectID());

  const entity::Schema& roles = entity::RoleSchema();
  std::vector<db::Record> role_records{{*role, &roles.Table()}};
  tx.Create(c, project, roles.TableName(), &role_records);
  CreateUserLinksByTx(c, tx, project, links);
}

void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links) {
  db::CreateKind(tx, c, project, entity::UserRole(), links);
}

void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links) {
  db::ReplaceKindRowsOf(tx, c, project, entity::UserRole(), "userId", user_id, links);
}

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                                std::shared_ptr<cache::ChangeNotices> notices) {
  return std::make_shared<SqlStore>(std::move(db), std::move(redis), std::move(notices));
}

}  // namespace role::store
