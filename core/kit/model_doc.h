// What the record reads and writes look up in a model document: its features, its
// properties and the texts of a definition.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace kit::model_doc {

// Whether the model's feature list ("function") holds the feature.
bool HasFeature(const json::object& model, std::string_view feature);
// The feature names of the model, in list order.
std::vector<std::string> Features(const json::object& model);
// The text under the key, or "".
std::string TextIn(const json::object& o, std::string_view key);
// The properties of the model's schema, or null.
const json::object* Properties(const json::object& model);

// The feature columns of a model row that hold the data points.
inline constexpr std::string_view kPointColumns[] = {"device", "computed"};

// A model row as the model store's dynamic reads answer it, in its document form: the
// texts of "function" and "schema" decoded, and the JSON text of each feature column it
// lists, and of each of `columns` it holds, as its object ({} when empty or no object).
// The one reader of model rows for the data points and their counts.
void DecodeModelRow(json::object& model, std::span<const std::string_view> columns = kPointColumns);

}  // namespace kit::model_doc
