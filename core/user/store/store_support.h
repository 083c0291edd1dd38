// Helpers the user store's files share: table names, filters and the map form of rows.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"

namespace user::store::support {

inline constexpr std::string_view kUser = "user";
inline constexpr std::string_view kUserRole = "user_role";
inline constexpr std::string_view kUserDept = "user_dept";
inline constexpr std::string_view kRole = "role";
inline constexpr std::string_view kDept = "dept";

// The store helpers of lib/db.
using db::ReadKind;
using db::TextList;
using db::Where;

void AddOnce(std::vector<std::string>& list, const std::string& s);

// The users of one read of a link table: a page's links come in few statements, and no
// statement binds more values than every engine takes.
inline constexpr size_t kUsersPerLinkRead = 1000;

// Calls `each` with the ids of up to kUsersPerLinkRead users at a time, in order.
void InLinkReadChunks(const std::vector<std::string>& user_ids,
                      const std::function<void(const std::vector<std::string>&)>& each);

using LinkRows = std::map<std::string, std::vector<entity::Row>>;
// The links of the users by user id, in the order read: `read` answers the links of up to
// kUsersPerLinkRead users at a time.
LinkRows LinksByUser(const std::vector<std::string>& user_ids,
                     const std::function<std::vector<entity::Row>(const std::vector<std::string>&)>& read);
// The links of one user; none when it has no entry.
const std::vector<entity::Row>& LinksOf(const LinkRows& by_user, const std::string& user_id);

// A row as the JSON it is written as, read back: NULL columns absent, empty "id", "name"
// and "password" absent, times as RFC 3339 text.
json::object RowMap(const entity::Row& row);
// The JSON-text members of a user map decoded to the object or list they hold; a text
// that does not decode to that shape stays the text.
void DecodeUserJson(json::object& doc);
// Department records decode only "users" and "dataSetting", to lists.
void DecodeRecordJson(json::object& doc);

// The caller's projection split into the user columns and the projections of the rows
// joined to each user.
struct Projections {
  json::object user;
  std::optional<json::object> roles;
  std::optional<json::object> department;
  // Per projected department-type table, in the order the caller named them.
  std::vector<std::pair<std::string, json::object>> tables;
};
// Query: "roles" and "department" joins. QueryV2 (`dept_tables` given): "roles" joins and
// the joins of the department-type tables named by the first part of a key.
Projections RewriteProjection(const json::object& projection, const std::vector<std::string>* dept_tables);

}  // namespace user::store::support
