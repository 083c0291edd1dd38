// What the record reads and writes look up in a model document: its features, its
// properties and the texts of a definition.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace record::model_doc {

// Whether the model's feature list ("function") holds the feature.
bool HasFeature(const json::object& model, std::string_view feature);
// The feature names of the model, in list order.
std::vector<std::string> Features(const json::object& model);
// The text under the key, or "".
std::string TextIn(const json::object& o, std::string_view key);
// The properties of the model's schema, or null.
const json::object* Properties(const json::object& model);

}  // namespace record::model_doc
