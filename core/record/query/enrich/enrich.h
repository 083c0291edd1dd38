// The keys a read adds to each record for the front end: "_parent" (related records as
// "<model>|<id>"), "_table" (the model id, also for the archive copy), "_label",
// "_department", "_departmentInfo", "_deptTableAndField", "focus" and, for readers
// without a scope, the edit and delete flags; JSON texts of list and document fields
// decoded, zero dates dropped, warning objects filled.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/record/query/logic_impl.h"
#include "lib/json/json.h"

namespace record::query::logic {

struct Enrichment {
  const ModelFields* fields = nullptr;
  const Departments* departments = nullptr;
  std::string table_id;
  // The caller's own projection: the label field is read for the label only, unless the
  // caller projected it (a page read; a single record keeps every key).
  const json::object* projection = nullptr;
  bool scoped = false;
  // The caller's focus flags by record id; null for models without focus.
  const std::map<std::string, bool>* focus = nullptr;
  // Fills the users and departments of a warning object.
  std::function<void(json::object&)> fill_warning;
};

void EnrichRecord(json::object& record, const Enrichment& e);

}  // namespace record::query::logic
