// The deployment's projects, as the per-project jobs and the tenant exchange list them.
#pragma once

#include <memory>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace login::logic {

// The deployment's projects ({"id", "name", "status", "hasSSO"}).
class Projects {
 public:
  virtual ~Projects() = default;
  virtual std::vector<json::object> List(const ctx::Context& c) const = 0;
};

// A deployment of the one project "default" (without single sign-on).
std::shared_ptr<const Projects> SingleProject();

}  // namespace login::logic
