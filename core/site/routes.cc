// The routes of sites.
#include "core/site/module.h"

namespace site {

const frame::RouteTable<handler::Site>& Routes() {
  using enum frame::Access;
  using H = handler::Site;
  // Built once, on the first call, so the returned reference stays valid. Reads are kPublic and
  // writes kAdmin; the write handlers check the caller themselves too.
  static const frame::RouteTable<H> table = {
      {"GET", "/site", &H::Query, kPublic},      {"GET", "/site/:id", &H::Get, kPublic},     {"POST", "/site", &H::Create, kAdmin},
      {"PATCH", "/site/:id", &H::Update, kAdmin}, {"PUT", "/site/:id", &H::Replace, kAdmin}, {"DELETE", "/site/:id", &H::Delete, kAdmin},
  };
  return table;
}

}  // namespace site
