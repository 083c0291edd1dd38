// The deployment's projects, as the per-project jobs (log retention, the record archive,
// periodic backups) and the tenant exchange list them. The service offers its registered
// projects (core/auth/project_list.h); a graph that offers no list serves the one project
// "default".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace frame {

// The deployment's projects ({"id", "name", "status", "hasSSO"}).
class Projects {
 public:
  virtual ~Projects() = default;
  virtual std::vector<json::object> List(const ctx::Context& c) const = 0;
};

// A project of the service's own list, on (without single sign-on).
json::object ProjectEntry(const std::string& id);

// A deployment of the one project "default" (without single sign-on).
std::shared_ptr<const Projects> SingleProject();

}  // namespace frame
