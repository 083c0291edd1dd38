// The six routes of a collection, at the paths of its description.
#include "core/collection/module.h"

namespace collection {

app::RouteTable<handler::Collection> Routes(const Description& d) {
  using H = handler::Collection;
  return {
      {"POST", d.group, &H::Create},  {"GET", d.group, &H::Query},      {"GET", d.member, &H::Get},
      {"PATCH", d.member, &H::Update}, {"PUT", d.member, &H::Replace}, {"DELETE", d.member, &H::Delete},
  };
}

}  // namespace collection
