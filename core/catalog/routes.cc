// The routes of catalogs: the reads are public; the writes take a user's token, and a
// cascading delete an administrator's, which the logic checks.
#include "core/catalog/module.h"

namespace catalog {

const frame::RouteTable<handler::Catalog>& Routes() {
  using enum frame::Access;
  using H = handler::Catalog;
  static const frame::RouteTable<H> table = {
      {"GET", "/catalog", &H::Query, kPublic},      {"GET", "/catalog/:id", &H::Get, kPublic},
      {"POST", "/catalog", &H::Create, kUser},      {"PATCH", "/catalog/:id", &H::Update, kUser},
      {"PUT", "/catalog/:id", &H::Replace, kUser},  {"DELETE", "/catalog/:id", &H::Delete, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.CatalogService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                            }};
  return table;
}

}  // namespace catalog
