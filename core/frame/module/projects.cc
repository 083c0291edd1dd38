/*
 * Answers the project list from one fixed entry, the same for any context, with the id doubling as
 * the name.
 */
#include "core/frame/module/projects.h"

namespace frame {

namespace {

class OneProject : public Projects {
 public:
  std::vector<json::object> List(const ctx::Context&) const override { return {ProjectEntry("default")}; }
};

}  // namespace

json::object ProjectEntry(const std::string& id) {
  return json::object{{"id", id}, {"name", id}, {"status", true}};
}

std::shared_ptr<const Projects> SingleProject() { return std::make_shared<OneProject>(); }

}  // namespace frame
