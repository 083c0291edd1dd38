// The data-point counts of a project, as the overview page shows them: the device and
// computed data points its device models define, those its assets define for themselves,
// and those of each asset with its model's. Every model and asset counts, whoever asks.
// The record reads of the store tier offer them (core/app/stores/record_reads.h).
#pragma once

#include <memory>
#include <string>

#include "core/record/query/tags/tag_count.h"
#include "lib/context/context.h"

namespace model::store {
class Reads;
class RecordLayouts;
}  // namespace model::store
namespace permission::store {
class Reads;
}

namespace record::count::logic {

class TagCounts {
 public:
  virtual ~TagCounts() = default;
  // One read of the device models ("function" naming "device"), then one read per model of
  // its records with their per-asset "device" and "computed" settings.
  virtual query::logic::TagPointCount GetTagCountInfo(const ctx::Context& c, const std::string& project) const = 0;
};

// The counts over the model store's reads and layouts and the per-asset record reads.
std::shared_ptr<const TagCounts> NewTagCounts(std::shared_ptr<const model::store::Reads> models,
                                              std::shared_ptr<model::store::RecordLayouts> layouts,
                                              std::shared_ptr<const permission::store::Reads> assets);

}  // namespace record::count::logic
