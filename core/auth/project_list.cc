/*
 * Adapts RegisteredProjects to the frame::Projects interface, turning each project id into an
 * entry by frame::ProjectEntry.
 */
#include "core/auth/project_list.h"

#include <string>
#include <utility>
#include <vector>

#include "core/auth/registered_projects.h"

namespace auth {

namespace {

class RegisteredProjectList : public frame::Projects {
 public:
  explicit RegisteredProjectList(std::shared_ptr<const RegisteredProjects> registered)
      : registered_(std::move(registered)) {}

  std::vector<json::object> List(const ctx::Context&) const override {
    std::vector<json::object> out;
    // Nothing is kept between calls, and the order of RegisteredProjects::List is preserved, with
    // "default" first when it is registered; a failure to list goes on to the caller.
    for (const std::string& id : registered_->List()) out.push_back(frame::ProjectEntry(id));
    return out;
  }

 private:
  std::shared_ptr<const RegisteredProjects> registered_;
};

}  // namespace

std::shared_ptr<const frame::Projects> NewRegisteredProjectList(std::shared_ptr<const RegisteredProjects> registered) {
  return std::make_shared<RegisteredProjectList>(std::move(registered));
}

}  // namespace auth
