// The storage form of a record: one value per column, plus the related rows and plain
// values that the reading code carries beside it and that are never stored.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/util/time_value.h"

namespace entity {

// A stored date and time: the instant and the zone it was read or written in.
using Time = util::timex::Time;

// A column value; std::monostate is SQL NULL.
using Value = std::variant<std::monostate, std::string, bool, int64_t, uint64_t, double, Time>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

struct Row {
  // Every column of the table, by column name.
  std::map<std::string, Value, std::less<>> values;
  // Related rows fetched by the reading code, by relation name ("user", "department").
  // A single related row is a list of one.
  std::map<std::string, std::vector<Row>, std::less<>> related;
  // Plain values carried beside the row by JSON key ("departmentIds", "parentObj",
  // "tableData", "isRead").
  boost::json::object carried;

  // The value of a column; NULL for a column the row does not have.
  const Value& Get(std::string_view column) const;
  void Set(std::string_view column, Value v);
  bool IsNull(std::string_view column) const { return entity::IsNull(Get(column)); }
  // The text of a text column, empty when NULL.
  std::string Text(std::string_view column) const;

  // The single related row of a relation, or null.
  const Row* Related(std::string_view relation) const;
  void SetRelated(std::string_view relation, Row row);

  bool operator==(const Row&) const = default;
};

}  // namespace entity
