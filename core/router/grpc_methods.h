// The gRPC operations one domain serves of one service, with who may call each:
// the method table a domain keeps beside its routes.cc and hands to the router
// with its provider.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/frame/module/access.h"

namespace router {

struct GrpcMethods {
  std::string_view service;                                       // "core.RoleService"
  std::vector<std::pair<std::string_view, frame::Access>> methods;  // {"Query", kUser}, ...
};

}  // namespace router
