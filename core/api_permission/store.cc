#include "core/api_permission/store.h"

#include <map>

#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/find_in.h"
#include "lib/entity/kinds.h"

namespace api_permission::store {

namespace {

const entity::Schema& Kind() { return entity::APIPermissionSchema(); }

}  // namespace

APIPermission::APIPermission(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users)
    : db_(std::move(db)), users_(std::move(users)) {}

Found APIPermission::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  json::object own, users;
  for (const auto& [k, v] : option.project) {
    const std::string_view key(k.data(), k.size());
    if (key != "user" && !key.starts_with("user.")) {
      own[k] = v;
      continue;
    }
    own["user"] = 1;
    users["id"] = 1;
    users["name"] = 1;
    if (key != "user") users[key.substr(5)] = v;
  }
  own["id"] = 1;
  option.project = std::move(own);
  db::Holder h;
  h.type = &Kind().Table();
  Found out;
  out.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
  out.rows = std::move(h.rows);
  if (users.empty()) return out;

  std::vector<std::string> ids;
  for (const auto& row : out.rows) {
    std::string id = row.Text("user");
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  const auto& user_kind = entity::UserSchema();
  std::map<std::string, entity::Row, std::less<>> by_id;
  for (auto& u : db::FindIn(*db_, c, project, user_kind.TableName(), user_kind.Table(), "id", ids, users)) {
    std::string id = u.Text("id");
    by_id.emplace(std::move(id), std::move(u));
  }
  for (auto& row : out.rows) {
    if (auto u = by_id.find(row.Text("user")); u != by_id.end()) row.SetRelated("user", u->second);
  }
  return out;
}

std::optional<entity::Row> APIPermission::Get(const ctx::Context& c, const std::string& project,
                                              const std::string& id) const {
  entity::Row row;
  if (!db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table())) return std::nullopt;
  if (const std::string user = row.Text("user"); !user.empty()) {
    entity::Row found;
    try {
      found = users_->Get(c, project, user);
    } catch (const std::exception&) {
      // The record is still answered, with an empty user.
    }
    row.SetRelated("user", std::move(found));
  }
  return row;
}

void APIPermission::Create(const ctx::Context& c, const std::string& project, const entity::Row& row) const {
  std::vector<db::Record> rows{{row, &Kind().Table()}};
  db_->Save(c, project, Kind().TableName(), &rows);
}

void APIPermission::Update(const ctx::Context& c, const std::string& project, const entity::Row& row) const {
  db_->UpdateModel(c, project, Kind().TableName(), db::Record{row, &Kind().Table()});
}

void APIPermission::Replace(const ctx::Context& c, const std::string& project, const entity::Row& row) const {
  db_->ReplaceModel(c, project, Kind().TableName(), db::Record{row, &Kind().Table()});
}

void APIPermission::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, Kind().TableName(), id);
}

}  // namespace api_permission::store
