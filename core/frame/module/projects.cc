#include "core/frame/module/projects.h"

namespace app {

namespace {

class OneProject : public Projects {
 public:
  std::vector<json::object> List(const ctx::Context&) const override {
    return {json::object{{"id", "default"}, {"name", "default"}, {"status", true}}};
  }
};

}  // namespace

std::shared_ptr<const Projects> SingleProject() { return std::make_shared<OneProject>(); }

}  // namespace app
