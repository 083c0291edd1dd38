// The routes of components: any user, on his own components (the logic's rule).
#include "core/component/module.h"

namespace component {

// The table is kept as a reference to one object, so callers may hold it for the life of the
// process.
const frame::RouteTable<handler::Component>& Routes() {
  using enum frame::Access;
  using H = handler::Component;
  // Built on the first call. No POST route here has ":id", so "export" and "save" can't be read as
  // an id.
  static const frame::RouteTable<H> table = {
      {"GET", "/component", &H::Query, kUser},
      {"GET", "/component/:id", &H::Get, kUser},
      {"POST", "/component", &H::Create, kUser},
      {"PATCH", "/component/:id", &H::Update, kUser},
      {"PUT", "/component/:id", &H::Replace, kUser},
      {"DELETE", "/component/:id", &H::Delete, kUser},
      {"POST", "/component/export", &H::Export, kUser},
      {"POST", "/component/save", &H::Save, kUser},
      {"POST", "/component/offlineImport", &H::OfflineImport, kUser},
      {"POST", "/component/onlineImport", &H::OnlineImport, kAdmin},
  };
  return table;
}

}  // namespace component
