// The point lists of an asset: how the model's, the child models' and the asset's own data
// points are put together.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/json/json.h"

namespace record::query::logic {

// The device timeout a "device" feature gives: the network timeout, else three intervals
// (both truncated), when it holds a network document; none otherwise.
std::optional<int64_t> DeviceTimeoutOf(const json::object* device);
// Each tag with a text id that the list lacks, at the end (with the timeout when given).
void AppendPoints(json::array& points, const json::array* tags, std::optional<int64_t> timeout);
// Each tag laid over the point of its id (its non-null, non-empty values), or added at
// the end (with the timeout when given).
void MergePoints(json::array& points, const json::array* tags, std::optional<int64_t> timeout);
// The points of the child models are appended by util::tags::HandleChildTagMerge
// (lib/util/tag_merge.h), which the model's points share.

}  // namespace record::query::logic
