/*
 * Turns a row's values into a JSON object by testing which type each variant holds, keyed by
 * column name, with no schema consulted.
 */
#include "lib/entity/plain_row.h"

#include <cstdint>
#include <string>
#include <variant>

namespace entity {

boost::json::object PlainRowToJson(const Row& row) {
  boost::json::object doc;
  for (const auto& [column, value] : row.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      doc[column] = *text;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      doc[column] = *b;
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      doc[column] = *i;
    } else if (const auto* u = std::get_if<uint64_t>(&value)) {
      doc[column] = *u;
    } else if (const auto* d = std::get_if<double>(&value)) {
      doc[column] = *d;
    } else {
      // A value of no type tested above still writes its column's key, holding null.
      doc[column] = nullptr;
    }
  }
  return doc;
}

}  // namespace entity
