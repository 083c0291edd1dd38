// The data acquisition's system-variable reads over the system-variable domain.
#pragma once

#include <memory>

#include "core/acquisition/logic.h"

namespace system_variable::logic {
class SystemVariables;
}

namespace acquisition::logic {

std::shared_ptr<SystemVariables> NewSystemVariables(std::shared_ptr<const system_variable::logic::SystemVariables> v);

}  // namespace acquisition::logic
