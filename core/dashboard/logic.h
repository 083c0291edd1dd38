// The dashboard operations other domains call: the deletion of a dashboard with its
// references, as the model deletion and id change run it.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace dashboard::logic {

struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type = "user";  // "service": no permission check and no log
};

class Dashboard {
 public:
  virtual ~Dashboard() = default;
  // Reads the dashboard and removes its row and its references in one transaction.
  // Codes: errors::codes::kNotFound (no such dashboard), errors::codes::kWriteFailed (the
  // transaction failed; nothing changes).
  virtual void Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                      const std::string& id) const = 0;
};

}  // namespace dashboard::logic
