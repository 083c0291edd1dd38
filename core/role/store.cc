#include "core/role/store.h"

#include <map>
#include <utility>

#include "lib/cache/hash_writes.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/db/error_class.h"
#include "lib/db/find_in.h"
#include "lib/db/linked_rows.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/util/filter_positions.h"

namespace role::store {

namespace {

constexpr std::string_view kRole = "role";
constexpr std::string_view kUserRole = "user_role";
constexpr std::string_view kUser = "user";
constexpr int64_t kWriteFailed = 120020016;

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The index that keeps one role per name, and its refusal: from the name check, or from
// the index itself when a write of the same name got in between check and insert.
constexpr std::string_view kNameIndex = "idx_role_name";
[[noreturn]] void NameTaken(std::string_view name) {
  throw errors::NewResponseWithField(400, "name", 120010003, json::object{{"name", name}}, "名称[%s]已被占用", name);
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

std::vector<entity::Row> Users(db::Client& db, const ctx::Context& c, std::string_view project,
                               const std::vector<std::string>& ids, json::object projection) {
  projection.erase("password");
  projection.erase("oldPwdList");
  auto users = db::FindIn(db, c, project, kUser, entity::UserSchema().Table(), "id", ids, std::move(projection));
  for (auto& u : users) DropSecrets(u);
  return users;
}

// The links of a role's new member list, in list order.
std::vector<db::Record> MemberLinks(std::string_view role_id, const json::array& users) {
  std::vector<db::Record> out;
  for (const auto& u : users) {
    const json::value* id = u.is_object() ? u.get_object().if_contains("id") : nullptr;
    if (!id || !id->is_string() || id->get_string().empty()) {
      throw errors::NewResponseWithField(400, "user", 120060001, json::object(), "用户id为空");
    }
    entity::Row link = entity::UserRole().NewRow();
    link.Set("userId", std::string(id->get_string()));
    link.Set("roleId", std::string(role_id));
    out.push_back({std::move(link), &entity::UserRole().Table()});
  }
  return out;
}

void ReplaceMembers(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view role_id,
                    const json::value* users) {
  if (users == nullptr || !users->is_array()) return;
  db::QueryOption q;
  q.filter["roleId"] = role_id;
  tx.DeleteFilter(c, project, kUserRole, std::move(q));
  std::vector<db::Record> links = MemberLinks(role_id, users->get_array());
  if (!links.empty()) tx.Create(c, project, kUserRole, &links);
}

// The columns a partial change writes: those the document set, written as given (false
// and 0 included); an empty id or name keeps the stored one.
db::Record ChangedColumns(const entity::Row& role) {
  db::Record out;
  for (const auto& [column, value] : role.values) {
    if (entity::IsNull(value)) continue;
    if ((column == "id" || column == "name") && std::holds_alternative<std::string>(value) &&
        std::get<std::string>(value).empty()) {
      continue;
    }
    out.row.values.emplace(column, value);
  }
  return out;
}

class SqlStore : public Store {
 public:
  SqlStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis)
      : db_(std::move(db)), redis_(std::move(redis)) {}

  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                 std::string_view name) const override {
    if (Blank(name)) throw errors::NewResponseWithField(400, "name", 120010002, json::object(), "");
    db::QueryOption q;
    q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
    if (db_->Count(c, project, kRole, std::move(q), &entity::RoleSchema().Table()) > 0) {
      NameTaken(name);
    }
  }

  RolePage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    json::object users;
    json::object roles;
    for (const auto& [key, value] : option.project) {
      const std::string_view k = key;
      if (k == "users" || k.starts_with("users.")) {
        users["id"] = 1;
        users["name"] = 1;
        if (k.size() > 6) users[k.substr(6)] = value;
        continue;
      }
      roles[key] = value;
    }
    roles["id"] = 1;
    roles["name"] = 1;
    roles.erase("uid");
    option.project = std::move(roles);
    RolePage page;
    db::Holder h{{}, &entity::RoleSchema().Table()};
    page.count = db_->FindFilter(c, project, kRole, std::move(option), &h);
    page.rows = std::move(h.rows);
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
  void CheckCondition(const json::object& condition) const override {
    const std::vector<std::string> dropped = db::DroppedForms(db_->dialect(), condition);
    if (!dropped.empty()) util::query::FailFilter("condition without effect: " + dropped.front());
  }
  bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const override {
    return AdminRoleCheck(c, *db_, std::string(project), std::string(user_id));
  }

  void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row& role,
                  const std::vector<entity::Row>& links) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      std::vector<db::Record> rows{{role, &entity::RoleSchema().Table()}};
      tx.Create(c, project, kRole, &rows);
      if (links.empty()) return;
      std::vector<db::Record> link_rows;
      for (const auto& l : links) link_rows.push_back({l, &entity::UserRole().Table()});
      tx.Create(c, project, kUserRole, &link_rows);
    }, role.Text("name"));
  }

  void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& role,
                  const json::value* users) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      const db::Record changed = ChangedColumns(role);
      if (!changed.row.values.empty()) tx.Update(c, project, kRole, std::string(id), changed);
      ReplaceMembers(tx, c, project, id, users);
    }, role.Text("name"));
  }

  void ReplaceWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& role,
                   const json::value* users) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      tx.Replace(c, project, kRole, std::string(id), db::Record{role, &entity::RoleSchema().Table()});
      ReplaceMembers(tx, c, project, id, users);
    }, role.Text("name"));
  }

  void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, kRole, std::string(id));
      db::QueryOption q;
      q.filter["roleId"] = id;
      tx.DeleteFilter(c, project, kUserRole, std::move(q));
    });
  }

  void FillDisabled(const ctx::Context& c, std::string_view project) const override {
    const auto unset = [] {
      db::QueryOption q;
      q.filter = json::object{{"disabled", nullptr}};
      return q;
    };
    if (db_->Count(c, project, kRole, unset(), &entity::RoleSchema().Table()) == 0) return;
    db::Record set;
    set.row.values.emplace("disabled", false);
    db_->UpdateFilter(c, project, kRole, unset(), set);
  }

  void DropCached(const ctx::Context& c, std::string_view project, std::string_view role_id,
                  const std::vector<std::string>& user_ids) const override {
    if (!redis_) return;
    try {
      if (!role_id.empty()) cache::Delete(c, *redis_, project, "role", role_id);
      for (const auto& u : user_ids) cache::Delete(c, *redis_, project, "loginInfo", u);
    } catch (const std::exception& e) {
      logger::Errorf("角色缓存删除失败: %s", e.what());
    }
  }

 private:
  // `name`: the name the write stores, for the refusal of a name taken meanwhile.
  void RunWrap(const ctx::Context& c, std::string_view project, const std::function<void(db::SimpleClient&)>& body,
               std::string_view name = {}) const {
    const auto attempt = [&] {
      try {
        db_->Transaction(body);
      } catch (...) {
        const std::exception_ptr err = std::current_exception();
        if (db::IsDuplicateOn(err, entity::RoleSchema().Table(), kNameIndex)) NameTaken(name);
        throw errors::Wrap400Err(err, kWriteFailed);
      }
    };
    db::WriteRepairingOnce(*db_, c, project, {&entity::RoleSchema(), &entity::UserRole()}, db::RepairColumns::kYes,
                           attempt);
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace

bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id) {
  const entity::Schema& users = entity::UserSchema();
  entity::Row user;
  db.FindByID(c, project, users.TableName(), user_id, &user, &users.Table());
  const entity::Value& super = user.Get("isSuper");
  if (const bool* flag = std::get_if<bool>(&super); flag != nullptr && *flag) return true;

  std::vector<std::string> role_ids;
  for (const auto& link : Links(db, c, project, "userId", {user_id})) role_ids.push_back(link.Text("roleId"));
  if (role_ids.empty()) return false;
  const entity::Schema& roles_kind = entity::RoleSchema();
  db::Holder roles{{}, &roles_kind.Table()};
  db::QueryOption by_id;
  by_id.filter["id"] = TextArray(role_ids);
  by_id.project = {{"id", 1}, {"name", 1}};
  db.FindFilter(c, project, roles_kind.TableName(), std::move(by_id), &roles);
  for (const auto& r : roles.rows) {
    if (r.Text("name") == kSuperAdminRoleName) return true;
  }
  return false;
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links) {
  if (role == nullptr) throw errors::New400Response(120050015, "");
  if (role->Text("id").empty()) role->Set("id", crypto::NewObjectID());

  const entity::Schema& roles = entity::RoleSchema();
  std::vector<db::Record> role_records{{*role, &roles.Table()}};
  tx.Create(c, project, roles.TableName(), &role_records);
  if (links.empty()) return;

  const entity::Schema& user_role = entity::UserRole();
  std::vector<db::Record> link_records;
  link_records.reserve(links.size());
  for (const auto& link : links) link_records.push_back({link, &user_role.Table()});
  tx.Create(c, project, user_role.TableName(), &link_records);
}

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis) {
  return std::make_shared<SqlStore>(std::move(db), std::move(redis));
}

}  // namespace role::store
