// What a model document says of itself: its features, kind, properties and tables.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace record::write::logic {

// What a model's archive table adds to its id.
inline constexpr std::string_view kArchiveSuffix = "_@archive";

// The model id a table name stands for: a name ending in "_@archive" without it.
std::string ModelOfTable(const std::string& table);

// The model's features.
bool HasFeature(const json::object& model, std::string_view feature);
// The first of "device" and "dataAuth" the feature list holds, or "".
std::string ModelKind(const json::object& model);
// The text under the key, or "".
std::string TextIn(const json::object& o, std::string_view key);
// The properties of the model's schema, or null.
const json::object* Properties(const json::object& model);

}  // namespace record::write::logic
