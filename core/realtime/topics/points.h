// What one point value of a "data" message becomes for its record, by the point's
// definition: the column it goes to, the value as the column takes it and when it falls
// due ("showInTableSetting": "showInTable", "selectFieldKey", "fieldSchema",
// "freshInterval"; "fixed" for numbers, "hex__" texts as bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/realtime/flush/pending.h"
#include "lib/json/json.h"

namespace realtime::topics {

struct PointPlan {
  std::string column;
  flush::PointValue value;
  int64_t due = 0;
};

// None when the point is not shown in its record, or (with its warn line) when its value
// or settings do not convert.
std::optional<PointPlan> PlanPoint(const json::object& definition, const std::string& record, const std::string& tag,
                                   const json::value& value, int64_t receipt_second);

}  // namespace realtime::topics
