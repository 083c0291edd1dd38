#include "lib/tsdb/tsdb.h"

#include "lib/format/sprintf.h"

namespace tsdb {

TooManyValues::TooManyValues(int64_t count, int64_t cap)
    : Error(format::Sprintf("时序查询的结果超过 %d 个值 (已读 %d 个)", cap, count)), count_(count), cap_(cap) {}


json::object SeriesJson(const Series& s) {
  json::object o;
  if (!s.name.empty()) o["name"] = s.name;
  if (!s.tags.empty()) {
    json::object tags;
    for (const auto& [k, v] : s.tags) tags[k] = v;
    o["tags"] = std::move(tags);
  }
  if (!s.columns.empty()) {
    json::array cols;
    for (const auto& c : s.columns) cols.emplace_back(c);
    o["columns"] = std::move(cols);
  }
  if (!s.values.empty()) {
    json::array values;
    for (const auto& row : s.values) values.emplace_back(row);
    o["values"] = std::move(values);
  }
  if (s.partial) o["partial"] = true;
  return o;
}

}  // namespace tsdb
