// In-site messages as other parts of the service use them: the create of a message with
// its receivers and the list read for a user (the gRPC service, the backup).
#pragma once

#include <string>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace message::logic {

using Page = kit::RecordPage;

class Messages {
 public:
  virtual ~Messages() = default;
  // Stores the message and an unread status row for each receiver listed under "user"
  // (by "id"); an empty "id" gets a new object id, written into `doc`.
  virtual void Create(const ctx::Context& c, const std::string& project, json::object& doc) const = 0;
  // The messages the user may see under the option, each with the user's flags where set.
  // An empty user id is an ordinary user without messages.
  virtual Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     db::QueryOption option) const = 0;
};

}  // namespace message::logic
