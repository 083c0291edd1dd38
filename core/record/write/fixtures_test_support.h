// What several record write tests share: models they store and the rows they expect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace record::write::testing {

// A "goods" model: text, a whole and a real number (the real one kept in the metric store),
// a truth value, a unique code and a related site, then the test's own properties (`more`,
// each "key":{...} with a leading comma).
inline std::string GoodsModel(std::string_view more) {
  return std::string(R"({"id":"goods","title":"Goods","schema":{"properties":{
    "name":{"type":"string"},
    "count":{"type":"number","dbType":"int"},
    "ratio":{"type":"number","dbType":"Double","metricStore":true},
    "on":{"type":"boolean"},
    "code":{"type":"string","unique":true,"title":"编码"},
    "site":{"type":"object","relate":{"id":"sites"}})") +
         std::string(more) + "}}}";
}

// Records the caller may see and change only when he created them; only u2 may add.
inline constexpr const char* kOwnedModel = R"({"id":"owned","title":"Owned","creator":{"id":"root"},
    "schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]},
                  "add":{"permissionLimit":["specificUser"],"users":["u2"]}}})";

// The number of rows a table holds under a filter.
struct TableRows {
  const char* table;
  json::object filter;
  size_t rows;
};

}  // namespace record::write::testing
