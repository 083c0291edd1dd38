/*
 * Finds a row's columns and related rows by name. Reads leave the row as it is: an absent entry
 * gives NULL, empty text or a null pointer.
 */
#include "lib/entity/row.h"

namespace entity {

const Value& Row::Get(std::string_view column) const {
  static const Value kNull;
  auto it = values.find(column);
  return it == values.end() ? kNull : it->second;
}

void Row::Set(std::string_view column, Value v) {
  auto it = values.find(column);
  if (it == values.end()) {
    values.emplace(std::string(column), std::move(v));
  } else {
    it->second = std::move(v);
  }
}

std::string Row::Text(std::string_view column) const {
  // A value of another type, such as a number, also reads as empty text.
  const auto* s = std::get_if<std::string>(&Get(column));
  return s ? *s : std::string();
}

const Row* Row::Related(std::string_view relation) const {
  auto it = related.find(relation);
  if (it == related.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

void Row::SetRelated(std::string_view relation, Row row) {
  std::vector<Row> one;
  one.push_back(std::move(row));
  // A list already there is replaced, not added to.
  related[std::string(relation)] = std::move(one);
}

}  // namespace entity
