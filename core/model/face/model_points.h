// A model's data points as other domains read them (the history answers label their values
// by them): the model's device points, computed points and metric fields.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class ModelPoints {
 public:
  virtual ~ModelPoints() = default;
  // The "tags" list of the model's points.
  // Codes: errors::codes::kNotFound (no such model), frame::codes::kDashboardsUnread (its read),
  // codes::kChildDeviceModelsUnread (the child models of one that merges their points).
  virtual json::array FindTagByID(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
};

}  // namespace model::logic
