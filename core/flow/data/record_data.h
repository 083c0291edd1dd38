// The per-flow step of the record flows: whether a record event concerns the flow
// (changed fields, selected records, the record filter) and the trigger data built from
// the record (dates, relations, options and users converted, old values and the table).
#pragma once

#include <string>
#include <string_view>

#include "core/flow/data/columns.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace flow::logic {

struct Deps;

// The event words of record events and the display word written back into "extFlowType".
struct RecordEvent {
  std::string event;    // "新增记录时", "更新记录时", "删除记录时", "添加或更新记录时" or ""
  std::string display;  // "表记录增加", ... ; empty keeps the given word
};
RecordEvent RecordEventOf(std::string_view word);

// Whether the update changed one of `fields` (an empty list passes); relation columns
// compare ids, other fields deep equality.
bool ChangedField(const json::array& fields, const json::object& event, const json::object& old,
                  const Columns& columns);

// `settings` is the flow's settings in their eight-key form; its "query" is replaced by the
// filled and resolved query. `event` becomes the trigger data. Throws a skip reason
// (IsSkipReason) or the flow's failure.
void GetExtModifyData(const ctx::Context& c, const Deps& deps, const std::string& project,
                      const std::string& user_id, std::string_view operation, const std::string& flow_id,
                      json::object& settings, std::string_view variables, json::object& event,
                      const json::object& old);

}  // namespace flow::logic
