/*
 * Collects the null-valued keys in one pass and erases them in a second, so a rejected key throws
 * before anything is removed.
 */
#include "lib/entity/cleared_keys.h"

#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace entity {

std::vector<std::string> TakeClearedColumns(const Schema& kind, boost::json::object& fields) {
  std::vector<std::string> cleared;
  for (const auto& [key, value] : fields) {
    if (!value.is_null()) continue;
    const Column* column = kind.Table().FindColumn(key);
    // createTime is refused by name, whatever its column allows.
    if (column == nullptr || column->not_null || column->primary_key || key == "createTime") {
      throw errors::NewResponseWithField(400, std::string(key), errors::codes::kBadRequest, boost::json::object(),
                                         "字段[%s]不能置空", std::string(key));
    }
    cleared.emplace_back(key);
  }
  // Erasing inside the loop above would invalidate its iterators.
  for (const auto& key : cleared) fields.erase(key);
  return cleared;
}

}  // namespace entity
