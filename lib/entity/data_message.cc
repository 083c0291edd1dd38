/*
 * Converts the realtime data message to and from JSON and works out which record it concerns.
 * FromJson starts from a default message and overwrites the members whose keys are present, while
 * ToJson writes the members back in a fixed order.
 */
#include "lib/entity/data_message.h"

#include <stdexcept>

#include "lib/util/loose_values.h"

namespace entity {

// With neither source set the result is an empty text, so callers can test for a missing record
// id.
std::string DataMessage::RecordId() const {
  if (!id.empty()) return id;
  if (table_data_id.is_null()) return "";
  return util::loose::InterfaceTypeToString(table_data_id);
}

// Unset members are still written: an untouched tableDataId or inputMap appears as null and time
// as 0.
json::object DataMessage::ToJson(bool correction) const {
  json::object o{{"tableId", table_id}, {"tableDataId", table_data_id}, {"fields", fields},
                 {"id", id},            {"time", time},                 {"inputMap", input_map}};
  if (correction) {
    o["oldFields"] = old_fields;
    o["tagName"] = tag_name;
  }
  return o;
}

namespace {

// A missing or null key leaves the default in place; the type of the member decides which JSON
// type is accepted.
template <class T>
void Take(const json::object& body, std::string_view key, T& out) {
  auto it = body.find(key);
  if (it == body.end() || it->value().is_null()) return;
  const json::value& v = it->value();
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw std::invalid_argument(std::string(key) + " 应为文本");
    out = v.get_string();
  } else if constexpr (std::is_same_v<T, json::object>) {
    if (!v.is_object()) throw std::invalid_argument(std::string(key) + " 应为对象");
    out = v.get_object();
  } else {
    if (!v.is_number()) throw std::invalid_argument(std::string(key) + " 应为数字");
    // A fractional time is cut toward zero, so 12.9 becomes 12.
    out = v.is_double() ? int64_t(v.get_double()) : v.to_number<int64_t>();
  }
}

}  // namespace

DataMessage DataMessage::FromJson(const json::object& body) {
  DataMessage m;
  Take(body, "tableId", m.table_id);
  // This key may hold a value of any type, so it is copied without a type check, as inputMap is
  // below.
  if (auto it = body.find("tableDataId"); it != body.end()) m.table_data_id = it->value();
  Take(body, "fields", m.fields);
  Take(body, "id", m.id);
  Take(body, "time", m.time);
  if (auto it = body.find("inputMap"); it != body.end()) m.input_map = it->value();
  Take(body, "oldFields", m.old_fields);
  Take(body, "tagName", m.tag_name);
  return m;
}

}  // namespace entity
