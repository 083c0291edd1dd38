// The data points of a device model, checked before one of its records is written.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::store {
class Reads;
}

namespace record::write::logic {

// The data points of a device model as stored: its feature settings as the function
// schema takes them, its device and computed points by the data-point rules; a failure
// answers 400 keyed by the model id.
void ModelPointCheck(const model::store::Reads& models, const ctx::Context& c, const std::string& project,
                     const json::object& model);

}  // namespace record::write::logic
