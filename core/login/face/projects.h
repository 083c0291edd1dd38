// The deployment's projects, as the login's tenant exchange and the per-project jobs
// (the log retention's resumption) list them.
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
