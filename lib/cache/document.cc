/*
 * Converts between JSON text and the shared, read-only objects the caches keep, and takes ids or
 * whole objects out of lists. The list helpers answer an empty result for a value that is not an
 * array, while parsing rejects a non-object other than null.
 */
#include "lib/cache/document.h"

#include <stdexcept>

#include "lib/cache/keys.h"
#include "lib/entity/schema.h"

namespace cache {

Document ParseDocument(std::string_view text) {
  json::value v = json::Parse(text);
  if (v.is_null()) return std::make_shared<const json::object>();
  if (!v.is_object()) throw std::invalid_argument("document is not an object");
  return std::make_shared<const json::object>(std::move(v.get_object()));
}

std::string DocumentText(const json::object& doc) { return json::Marshal(doc); }

std::vector<std::string> MemberIds(const json::object& doc, std::string_view key) {
  std::vector<std::string> ids;
  const json::value* list = doc.if_contains(key);
  if (list == nullptr || !list->is_array()) return ids;
  for (const json::value& member : list->get_array()) {
    if (!member.is_object()) continue;
    const json::value* id = member.get_object().if_contains("id");
    // An object without an id still takes a place, as an empty text, while a non-object takes
    // none: [{"id":"a"},5,{}] gives "a" and "".
    ids.push_back(id ? IdText(*id) : std::string());
  }
  return ids;
}

json::object QueryOfAllColumns(json::object filter, const entity::Schema& row) {
  json::object projection;
  // Each column name is a member with value 1, so columns a and b give {"a":1,"b":1}.
  for (const entity::Column& column : row.Table().columns) projection[column.name] = 1;
  return json::object{{"filter", std::move(filter)}, {"project", std::move(projection)}};
}

std::vector<json::object> DocumentsOf(const json::value& list) {
  std::vector<json::object> docs;
  if (!list.is_array()) return docs;
  for (const json::value& v : list.get_array()) {
    if (v.is_object()) docs.push_back(v.get_object());
  }
  return docs;
}

}  // namespace cache
