// The data-point counts of a project from its device models and their assets: the device
// and computed points per model, per asset's own settings, and per asset with its model's.
// A point counts by its id text; pure counting over what the caller read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/json/json.h"

namespace record::query::logic {

struct TagPointCount {
  int64_t dev_point_count = 0;   // "devPointCounts"
  int64_t com_point_count = 0;   // "comPointCounts"
  int64_t model_dev_counts = 0;  // "modelDevCounts"
  int64_t model_com_counts = 0;  // "modelComCounts"
  int64_t node_dev_counts = 0;   // "nodeDevCounts"
  int64_t node_com_counts = 0;   // "nodeComCounts"

  json::object ToJson() const;
};

// `models`: {"id", "device": {"tags"}, "computed": {"tags"}}; `assets`: {"id", "_table",
// "_settings": {"device": {"tags"}, "computed": {"tags"}}}. An asset without a model id
// counts nowhere; a later model or asset of the same key replaces the earlier one.
TagPointCount GenerateTagCount(const std::vector<json::object>& models, const std::vector<json::object>& assets);

// The same count taken piece by piece, so that a caller reading assets model by model keeps
// none of them: every model first, then the assets, each as it is read.
class TagCounter {
 public:
  TagCounter();
  ~TagCounter();
  void AddModel(const json::object& model);
  void AddAsset(const json::object& asset);
  TagPointCount Counts() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace record::query::logic
