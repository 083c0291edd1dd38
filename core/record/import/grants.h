// The department grants of the records an import created: each department a record names
// in a department field gains the record in its list of records granted one by one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/record/import/importer.h"

namespace record::import::logic {

// The created records in creation order, each with the id it was stored under. One transaction per
// record and department field; a failure is 400/errors::codes::kWriteFailed (grants made before
// stay).
void GrantDepartments(const Deps& d, const ctx::Context& c, const std::string& project, const json::object& model,
                      const std::vector<std::pair<std::string, json::object>>& created);

}  // namespace record::import::logic
