/*
 * Collects the ids of the users a caller may see, each listed once in the order first found.
 * VisibleUsers asks the permission filters for the caller's scope, then walks its record filters,
 * where RecordUsers finds the model's user field and reads the ids held in it, and after that its
 * departments, whose user links are read from the store. The caller comes last, so the own id is
 * there even when the scope is empty. Nothing is kept between calls.
 */
#include "core/user/read/visibility.h"

#include <algorithm>

#include "core/permission/face/node_filters.h"
#include "core/user/store.h"
#include "core/user/store/store_visibility.h"

namespace user {

namespace {

// Drops empty ids, as from a record whose user field is blank, and keeps the order of first
// appearance. The search is linear, so the cost grows with the square of the list's length.
void AddOnce(std::vector<std::string>& list, const std::string& id) {
  if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// The user ids the records hold in the model's user field: the first property of type
// "object" whose "relateTo" is "User"; none without such a field.
std::vector<std::string> RecordUsers(db::Client& db, const ctx::Context& c, const std::string& project,
                                     const std::string& table, const json::array& ids, const json::object& model) {
  // Stays empty unless a property matches, and an empty field means that the model names no users.
  std::string field;
  const json::value* schema = model.if_contains("schema");
  const json::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (props && props->is_object()) {
    for (const auto& [key, p] : props->get_object()) {
      if (!p.is_object()) continue;
      const json::value* type = p.get_object().if_contains("type");
      const json::value* relate = p.get_object().if_contains("relateTo");
      if (type && *type == "object" && relate && *relate == "User") {
        field = std::string(key);
        break;
      }
    }
  }
  std::vector<std::string> out;
  // Returns before the query when there is no field to read or no record to read it from.
  if (field.empty() || ids.empty()) return out;
  for (const auto& user : store::ReadRecordTexts(db, c, project, table, ids, field)) AddOnce(out, user);
  return out;
}

}  // namespace

PermittedUsers::PermittedUsers(std::shared_ptr<db::Client> db, std::shared_ptr<const store::User> users,
                               std::shared_ptr<const permission::logic::NodeFilters> permissions)
    : db_(std::move(db)), users_(std::move(users)), permissions_(std::move(permissions)) {}

std::vector<std::string> PermittedUsers::VisibleUsers(const ctx::Context& c, const std::string& project,
                                                      const std::string& user_id) const {
  std::vector<std::string> out;
  // Without the permissions object both loops are skipped and only the caller is returned.
  if (const auto& permissions = permissions_) {
    const auto scope = permissions->GetFilterIDsWithDeptV2(c, project, user_id);
    for (const auto& entry : scope.filter) {
      const auto model = store::ReadModel(*db_, c, project, entry.table_id);
      // A filter whose model is not found adds nobody; the remaining filters still count.
      if (!model) continue;
      // A filter marked "all" carries no usable list here, so the ids of the table's records are
      // read instead.
      const json::array ids = entry.all ? store::ReadRecordIds(*db_, c, project, entry.table_id) : entry.data;
      for (const auto& id : RecordUsers(*db_, c, project, entry.table_id, ids, *model)) AddOnce(out, id);
    }
    for (const auto& [table, ids] : scope.departments) {
      if (ids.empty()) continue;
      for (const auto& link : users_->QueryDeptUser(c, project, table, ids)) AddOnce(out, link.Text("userId"));
    }
  }
  // For example, records naming a and b, departments linking b and c, and caller a give a, b, c.
  AddOnce(out, user_id);
  return out;
}

}  // namespace user
