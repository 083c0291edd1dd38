/*
 * Reads refused-call records and attaches the user each one names. A page splits its projection in
 * two, reads the records, then their users in one query, and joins them in memory by id; a single
 * record asks the user store instead.
 */
#include "core/api_permission/store.h"

#include <map>

#include "core/user/reads.h"
#include "lib/db/find_in.h"
#include "lib/entity/kinds.h"

namespace api_permission::store {

APIPermission::APIPermission(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users)
    : RecordTable(std::move(db), entity::APIPermissionSchema()), users_(std::move(users)) {}

kit::RecordPage APIPermission::Query(const ctx::Context& c, std::string_view project,
                                        db::QueryOption option) const {
  json::object own, users;
  for (const auto& [k, v] : option.project) {
    const std::string_view key(k.data(), k.size());
    if (key != "user" && !key.starts_with("user.")) {
      own[k] = v;
      continue;
    }
    // The user column is the join key, so it is read even when only a field is asked for:
    // "user.phone" adds "user" here and "phone" to the users' projection.
    own["user"] = 1;
    users["id"] = 1;
    users["name"] = 1;
    if (key != "user") users[key.substr(5)] = v;
  }
  option.project = std::move(own);
  kit::RowPage found = QueryRows(c, project, std::move(option));
  // Without a user key in the projection the second read is skipped.
  if (!users.empty()) {
    const std::vector<std::string> ids = kit::DistinctTexts(found.rows, "user");
    const auto& user_kind = entity::UserSchema();
    std::map<std::string, entity::Row, std::less<>> by_id;
    for (auto& u : db::FindIn(db(), c, project, user_kind.TableName(), user_kind.Table(), "id", ids, users)) {
      std::string id = u.Text("id");
      by_id.emplace(std::move(id), std::move(u));
    }
    for (auto& row : found.rows) {
      // A record whose user was not found stays as it was read.
      if (auto u = by_id.find(row.Text("user")); u != by_id.end()) row.SetRelated("user", u->second);
    }
  }
  kit::RecordPage out{found.count, {}};
  out.docs.reserve(found.rows.size());
  for (const auto& row : found.rows) out.docs.push_back(ToDoc(row));
  return out;
}

std::optional<json::object> APIPermission::Get(const ctx::Context& c, std::string_view project,
                                               std::string_view id) const {
  auto row = GetRow(c, project, id);
  if (!row) return std::nullopt;
  if (const std::string user = row->Text("user"); !user.empty()) {
    entity::Row found;
    try {
      found = users_->Get(c, std::string(project), user);
    } catch (const std::exception&) {
      // The record is still answered, with an empty user.
    }
    // After a failed lookup this attaches the still empty row.
    row->SetRelated("user", std::move(found));
  }
  return ToDoc(*row);
}

}  // namespace api_permission::store
