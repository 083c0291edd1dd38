// The project list of a deployment without the tenant service: the registered projects,
// read at each call, so that the per-project jobs find a project registered meanwhile on
// any instance at their next run.
#pragma once

#include <memory>

#include "core/frame/module/projects.h"

namespace auth {

class RegisteredProjects;

std::shared_ptr<const frame::Projects> NewRegisteredProjectList(std::shared_ptr<const RegisteredProjects> registered);

}  // namespace auth
