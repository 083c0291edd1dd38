// The data-point counts of a project, as the overview page shows them: the device and
// computed data points its device models define, those its assets define for themselves,
// and those of each asset with its model's. Every model and asset counts, whoever asks.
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
  TagCounts(std::shared_ptr<const model::store::Reads> models, std::shared_ptr<model::store::RecordLayouts> layouts,
            std::shared_ptr<const permission::store::Reads> assets)
      : models_(std::move(models)), layouts_(std::move(layouts)), assets_(std::move(assets)) {}

  // One read of the device models ("function" naming "device"), then one read per model of
  // its records with their per-asset "device" and "computed" settings.
  query::logic::TagPointCount GetTagCountInfo(const ctx::Context& c, const std::string& project) const;

 private:
  std::shared_ptr<const model::store::Reads> models_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<const permission::store::Reads> assets_;
};

}  // namespace record::count::logic
