// The routes of "/core/safezone": administrators only, before any read or write.
#include "core/safezone/module.h"

namespace safezone {

const frame::RouteTable<handler::SafeZone>& Routes() {
  using enum frame::Access;
  using H = handler::SafeZone;
  static const frame::RouteTable<H> table = {
      {"POST", "/safezone", &H::Create, kAdmin},       {"DELETE", "/safezone/:id", &H::Delete, kAdmin},
      {"PATCH", "/safezone/:id", &H::Update, kAdmin},  {"PUT", "/safezone/:id", &H::Replace, kAdmin},
      {"GET", "/safezone/:id", &H::Get, kAdmin},       {"GET", "/safezone", &H::Query, kAdmin},
  };
  return table;
}

}  // namespace safezone
