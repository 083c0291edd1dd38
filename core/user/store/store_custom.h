// Custom user properties: their definitions under the settings' userExpand "properties",
// the checks and conversions of a user's values, uniqueness among the project's users,
// and the department memberships a document carries per department-type table.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace user::store {

class CustomFields {
 public:
  explicit CustomFields(std::shared_ptr<db::Client> db);

  // Column descriptions by the key users keep the value under (the definition's "key",
  // else its name); definitions without a text "type" are left out.
  static std::map<std::string, json::object> GetCustomUserProp(const json::object& expand);
  // Converts the values of `custom` in place (relations to ids, numbers, times, selector
  // texts) and refuses a unique value another user holds; the first failure throws.
  void CheckUserCustomProperty(const ctx::Context& c, std::string_view project, const json::object& expand,
                               json::object* custom, std::string_view id) const;
  // Rewrites each department-type table's member of the document to ids.
  static void AddFormatedList(json::object* doc, const std::vector<json::object>& dept_tables);

 private:
  // 400 / frame::codes::kUniqueValueTaken when a user other than `id` holds `value` under custom
  // `field`.
  void CheckUniqueField(const ctx::Context& c, std::string_view project, std::string_view id,
                        std::string_view field, const json::value& value, const json::value& title) const;

  std::shared_ptr<db::Client> db_;
};

}  // namespace user::store
