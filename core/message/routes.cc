// The routes of in-site messages: the literal segments "read" and "read/batch" come
// before ":id", which the route tree keeps whatever the order of the rows.
#include "core/message/module.h"

namespace message {

const app::RouteTable<handler::Message>& Routes() {
  using H = handler::Message;
  static const app::RouteTable<H> table = {
      {"POST", "/message", &H::Create},
      {"GET", "/message", &H::Query},
      {"GET", "/message/read", &H::ReadQuery},
      {"PATCH", "/message/read/batch", &H::ReadBatch},
      {"PATCH", "/message/read/:id", &H::Read},
      {"PATCH", "/message/restore/:id", &H::Restore},
      {"GET", "/message/:id", &H::Get},
      {"PATCH", "/message/:id", &H::Update},
      {"PUT", "/message/:id", &H::Replace},
      {"DELETE", "/message/:id", &H::Delete},
  };
  return table;
}

}  // namespace message
