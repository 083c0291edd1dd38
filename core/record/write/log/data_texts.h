// The texts of the "data" messages of a record write.
#pragma once

#include <string>

#include "lib/json/json.h"

namespace record::write::logic {

// The metric-store fields of the record as the "data" message; empty when it has none.
std::string TableFieldData(const json::object& model, const std::string& id, const json::object& doc);
// Whether a field of the model changed between the stored record and the document.
bool RecordChanged(const json::object& model, const json::object& doc, const json::object& old);
// The record-level "data" message marked {"isCustom": true}.
std::string CustomChangeText();

}  // namespace record::write::logic
