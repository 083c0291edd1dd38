// The query option of every read, count and bulk write: a condition document plus the
// projection, grouping, order and window of a read, as callers write it in JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/json/json.h"

namespace db {

struct QueryOption {
  std::optional<int64_t> limit;
  std::optional<int64_t> skip;
  json::object sort;          // column -> 1 ascending, -1 descending; other values ignored
  json::object filter;        // the condition document
  std::optional<bool> with_count;
  json::object project;       // the keys are the selected columns
  json::object group_by;      // group name -> column text or date grouping document
  json::object group_fields;  // result name -> aggregate document
  std::optional<bool> without_body;
  std::optional<bool> with_tags;  // carried for callers; not read here
  json::object distinct;      // the keys are selected with DISTINCT
  std::vector<json::object> sorts;

  // Reads the JSON form ("limit", "skip", "sort", "filter", "withCount", "project",
  // "groupBy", "groupFields", "withoutBody", "withTags", "distinct", "sorts"). Keys of the
  // wrong kind, and names that outside callers may not use (CheckOutsideNames), throw a
  // 400 response error.
  static QueryOption FromJson(const json::value& v);
  // The JSON form; absent and empty keys are left out.
  json::object ToJson() const;
};

}  // namespace db
