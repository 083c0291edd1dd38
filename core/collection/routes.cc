// The six routes of a collection, at the paths of its description.
#include "core/collection/module.h"

namespace collection {

frame::RouteTable<handler::Collection> Routes(const Description& d) {
  using enum frame::Access;
  // The handler checks the writer (an administrator or the service itself); reads take a
  // token only where the description says every route does.
  const frame::Access reads = d.token == TokenRule::kEvery ? kUser : kPublic;
  using H = handler::Collection;
  return {
      {"POST", d.group, &H::Create, kUser},  {"GET", d.group, &H::Query, reads},      {"GET", d.member, &H::Get, reads},
      {"PATCH", d.member, &H::Update, kUser}, {"PUT", d.member, &H::Replace, kUser}, {"DELETE", d.member, &H::Delete, kUser},
  };
}

}  // namespace collection
