// The tenant service's settings of a project, as the registration of a project reads its
// pictures from them.
#pragma once

#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace user::logic {

// The tenant service's settings of the project (its pictures), read in a deployment whose
// projects the tenant and project service manages.
class TenantSettings {
 public:
  virtual ~TenantSettings() = default;
  virtual json::object QuerySkSetting(const ctx::Context& c, std::string_view project) const = 0;
};

}  // namespace user::logic
