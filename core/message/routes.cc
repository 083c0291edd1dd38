// The routes of in-site messages: the literal segments "read" and "read/batch" come
// before ":id", which the route tree keeps whatever the order of the rows. The list and the
// read of one message are public: without a token that reads they run for an empty user,
// who has no status rows (the handler reads a token when one is sent).
#include "core/message/module.h"

namespace message {

const frame::RouteTable<handler::Message>& Routes() {
  using enum frame::Access;
  using H = handler::Message;
  static const frame::RouteTable<H> table = {
      {"POST", "/message", &H::Create, kUser},
      {"GET", "/message", &H::Query, kPublic},
      {"GET", "/message/read", &H::ReadQuery, kUser},
      {"PATCH", "/message/read/batch", &H::ReadBatch, kUser},
      {"PATCH", "/message/read/:id", &H::Read, kUser},
      {"PATCH", "/message/restore/:id", &H::Restore, kUser},
      {"GET", "/message/:id", &H::Get, kPublic},
      {"PATCH", "/message/:id", &H::Update, kUser},
      {"PUT", "/message/:id", &H::Replace, kUser},
      {"DELETE", "/message/:id", &H::Delete, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.MessageService",
                                            {
                                                {"Create", kUser},
                                                {"Query", kUser},
                                            }};
  return table;
}

}  // namespace message
