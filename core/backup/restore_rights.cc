/*
 * Filters and corrects the rows a restore writes to the users table and its role and department
 * link tables, according to who runs it. Load reads the stored state before rule 3 deletes from
 * the table, Deletable narrows that delete, Apply edits the pages, and PartWritten checks the
 * result at the end. State carries over from one table to the next: Apply remembers the ids of
 * users it drops and then drops their links too, so the users' pages must go through it before the
 * link pages.
 */
#include "core/backup/restore_rights.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/entity/table.h"

namespace backup::logic {

namespace {

// The name that makes a role the administrators' (the one seeded with every project among them).
constexpr std::string_view kSuperRoleName = "超级管理员";

bool IsUsers(const Table& t) { return t.name == entity::UserSchema().TableName(); }
bool IsRoleLinks(const Table& t) { return t.name == entity::UserRole().TableName(); }
bool IsLinks(const Table& t) {
  return t.name == entity::UserRole().TableName() || t.name == entity::UserDept().TableName();
}

json::array List(const std::set<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

// Gives text so that a stored key and a backed-up key compare equal whatever integer type they
// arrive in: a signed 7 and an unsigned 7 both become "7".
std::string KeyText(const entity::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  return "";
}

// Whether the two rows name one user by a unique key of the table (the key column among
// them): each column of the index holds the same text, and not an empty one.
bool Meet(const entity::TableDesc& layout, const entity::Row& a, const entity::Row& b) {
  const std::string key = store::KeyOf(layout);
  if (!a.Text(key).empty() && a.Text(key) == b.Text(key)) return true;
  for (const auto& index : layout.indexes) {
    // An index without columns is skipped because all_of over nothing is true, which would make
    // any two rows meet.
    if (!index.unique || index.columns.empty()) continue;
    const bool same = std::all_of(index.columns.begin(), index.columns.end(), [&](const auto& column) {
      const std::string v = a.Text(column.name);
      return !v.empty() && v == b.Text(column.name);
    });
    if (same) return true;
  }
  return false;
}

}  // namespace

RowRights::RowRights(const std::string& root_user, RestoreCaller caller)
    : caller_(std::move(caller)), root_user_(root_user) {
  // Reads caller_, since the parameter has been moved from. restore_root counts only together with
  // root: another caller who sets it still has the root user kept.
  if (!root_user.empty() && !(caller_.root && caller_.restore_root)) kept_users_.insert(root_user);
  if (!caller_.root) kept_users_.emplace(entity::kBuiltinAppId);
}

void RowRights::Load(store::RestoreWriter& w, const Table& table) {
  if (kept_users_.empty() && caller_.root) return;
  if (IsUsers(table)) {
    if (!kept_users_.empty()) kept_rows_ = w.Read(table, json::object{{"id", json::object{{"$in", List(kept_users_)}}}});
    if (caller_.root) return;
    // Read in advance because Apply looks up flags after rule 3 may have deleted the rows.
    for (const auto& row : w.Read(table, json::object{{"id", json::object{{"$ne", nullptr}}}})) {
      Stored s{row.Get("isSuper"), row.Get("appCreator")};
      by_id_[row.Text("id")] = s;
      if (!row.Text("name").empty()) by_name_[row.Text("name")] = s;
    }
  } else if (IsLinks(table) && !kept_users_.empty()) {
    // For a caller other than root, kept_users_ holds at least the built-in application, so this
    // step is reached even when root_user is empty.
    if (IsRoleLinks(table) && !caller_.root) {
      // The roles part is restored before the users': its rows stand in the transaction.
      const Table roles{std::string(entity::RoleSchema().TableName()), LayoutOf(entity::RoleSchema())};
      for (const auto& role : w.Read(roles, json::object{{"name", std::string(kSuperRoleName)}})) {
        super_roles_.insert(role.Text("id"));
      }
      if (!super_roles_.empty()) {
        for (const auto& link : w.Read(table, json::object{{"roleId", json::object{{"$in", List(super_roles_)}}}})) {
          super_links_.emplace(link.Text("userId"), link.Text("roleId"));
        }
      }
    }
    const std::string key = store::KeyOf(*table.layout);
    // A backed-up link of another user under one of these keys would collide with a link that
    // stays, so LeftOut rejects it: if a kept link has key 5, a backed-up link 5 is left out
    // whoever it names.
    auto& keys = kept_links_[table.name];
    for (const auto& row : w.Read(table, json::object{{"userId", json::object{{"$in", List(kept_users_)}}}})) {
      keys.insert(KeyText(row.Get(key)));
    }
  }
}

json::object RowRights::Deletable(const Table& table) const {
  if (kept_users_.empty()) return {};
  if (IsUsers(table)) return json::object{{"id", json::object{{"$nin", List(kept_users_)}}}};
  if (IsLinks(table)) return json::object{{"userId", json::object{{"$nin", List(kept_users_)}}}};
  return {};
}

bool RowRights::LeftOut(const Table& table, const entity::Row& row) const {
  if (IsUsers(table)) {
    if (kept_users_.count(row.Text("id")) > 0) return true;
    return std::any_of(kept_rows_.begin(), kept_rows_.end(),
                       [&](const entity::Row& kept) { return Meet(*table.layout, row, kept); });
  }
  const std::string user = row.Text("userId");
  if (kept_users_.count(user) > 0 || dropped_.count(user) > 0) return true;
  // A grant of the administrators' role is the root user's alone.
  if (IsRoleLinks(table) && super_roles_.count(row.Text("roleId")) > 0 &&
      super_links_.count({user, row.Text("roleId")}) == 0) {
    return true;
  }
  const auto keys = kept_links_.find(table.name);
  return keys != kept_links_.end() && keys->second.count(KeyText(row.Get(store::KeyOf(*table.layout)))) > 0;
}

void RowRights::Apply(const Table& table, std::vector<entity::Row>& rows) {
  if (!IsUsers(table) && !IsLinks(table)) return;
  if (IsUsers(table) && !root_user_.empty()) {
    // Looked at before the erase, which may remove this very row, and accumulated because the
    // users can span several pages.
    root_backed_up_ = root_backed_up_ || std::any_of(rows.begin(), rows.end(), [&](const entity::Row& row) {
                        return row.Text("id") == root_user_;
                      });
  }
  std::erase_if(rows, [&](const entity::Row& row) {
    if (!LeftOut(table, row)) return false;
    if (IsUsers(table)) dropped_.insert(row.Text("id"));
    return true;
  });
  if (!IsUsers(table) || caller_.root) return;
  for (auto& row : rows) {
    // The id decides first, then the name: a user stored as u3 but backed up as u9 under the same
    // name keeps the stored flag and maker, not those in the backup.
    const Stored* stored = nullptr;
    if (const auto it = by_id_.find(row.Text("id")); it != by_id_.end()) {
      stored = &it->second;
    } else if (const auto named = by_name_.find(row.Text("name")); named != by_name_.end()) {
      stored = &named->second;
    }
    if (stored) {
      row.Set("isSuper", stored->super);
      row.Set("appCreator", stored->creator);
    } else {
      row.Set("isSuper", false);
      row.Set("appCreator", row.Text("type") == "app" ? entity::Value(caller_.user_id) : entity::Value());
    }
  }
}

void RowRights::PartWritten(const std::vector<Table>& tables, store::Rule rule) const {
  // root_backed_up_ is complete only after the last users page went through Apply; a call before
  // that could throw for a row still to come.
  if (!caller_.restore_root || rule != store::Rule::kDeleteFirst || root_backed_up_ || root_user_.empty()) return;
  if (std::any_of(tables.begin(), tables.end(), IsUsers)) {
    throw std::runtime_error("备份中没有" + root_user_ + "用户的记录，以restoreRoot按规则3还原会删除他，未还原");
  }
}

}  // namespace backup::logic
