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
  // Reads the dashboard (missing: the not-found error) and removes its row and its
  // references in one transaction (failure 400 / 120020016).
  virtual void Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                      const std::string& id) const = 0;
};

}  // namespace dashboard::logic
