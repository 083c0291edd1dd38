// The realtime data message of topic "data": a record's values at one instant, as the
// record writes publish its metric fields and a user sends or corrects values by hand.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json/json.h"

namespace entity {

// The realtime data message (topic "data"), keys in this order: "tableId", "tableDataId",
// "fields", "id", "time" (milliseconds), "inputMap"; a correction adds "oldFields" and
// "tagName".
struct DataMessage {
  std::string table_id;
  json::value table_data_id;
  json::object fields;
  std::string id;
  int64_t time = 0;
  json::value input_map;
  // Corrections only.
  json::object old_fields;
  std::string tag_name;

  // The record id: "id" when not empty, else the text of "tableDataId" when present.
  std::string RecordId() const;
  // The message keys above (the correction's two only with `correction`).
  json::object ToJson(bool correction = false) const;
  // Reads the keys of a body; a key of another type throws std::invalid_argument.
  static DataMessage FromJson(const json::object& body);
};

}  // namespace entity
