// The error thrown by the configuration loads; its text names the failing step
// ("config local load err, ...").
#pragma once

#include <stdexcept>

namespace config {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace config
