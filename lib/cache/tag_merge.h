// The effective definition of one data point (tag) of an asset: the model's definition
// with the asset's own settings laid over it, field by field.
#pragma once

#include <optional>
#include <string_view>

#include "lib/json/json.h"

namespace cache {

// The tag of the id in the document's lists, looked up in order: under "device" then
// "computed" of `settings` ("tags" of each). Tags are `entity::Tag` objects.
std::optional<json::object> FindTag(const json::value& settings, std::string_view tag_id);

// The model's tag with each field the record's tag gives replacing the model's: texts
// when not empty; values when present, 0, false and "" included; objects with a key;
// flags when true; "rules" whole when it holds a limit; "fixed" always; the warning and
// display settings never.
json::object MergeTag(json::object model_tag, const json::object& record_tag);

}  // namespace cache
