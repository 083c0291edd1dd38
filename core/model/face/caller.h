// Who calls a model operation, as the model logic and the domains that call its writes
// name the caller.
#pragma once

#include <string>

namespace model::logic {

// Who calls and from where. The request type "service" writes no operation log and
// starts no flow.
struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type = "user";
};

}  // namespace model::logic
