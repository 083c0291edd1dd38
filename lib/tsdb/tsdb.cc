#include "lib/tsdb/tsdb.h"

#include "lib/format/sprintf.h"

namespace tsdb {

TooManyValues::TooManyValues(int64_t count, int64_t cap)
    : Error(format::Sprintf("时序查询的结果超过 %d 个值 (已读 %d 个)", cap, count)), count_(count), cap_(cap) {}


namespace {

// The members of SeriesJson; `rows` puts the values in.
template <class Rows>
json::object SeriesMembers(const Series& s, bool has_values, Rows&& rows) {
  json::object o;
  if (!s.name.empty()) o["name"] = s.name;
  if (!s.tags.empty()) {
    json::object tags;
    for (const auto& [k, v] : s.tags) tags[k] = v;
    o["tags"] = std::move(tags);
  }
  if (!s.columns.empty()) {
    json::array cols;
    cols.reserve(s.columns.size());
    for (const auto& c : s.columns) cols.emplace_back(c);
    o["columns"] = std::move(cols);
  }
  if (has_values) {
    json::array values;
    rows(values);
    o["values"] = std::move(values);
  }
  if (s.partial) o["partial"] = true;
  return o;
}

}  // namespace

json::object SeriesJson(const Series& s) {
  return SeriesMembers(s, !s.values.empty(), [&](json::array& values) {
    values.reserve(s.values.size());
    for (const auto& row : s.values) values.emplace_back(row);
  });
}

json::object SeriesJson(Series&& s) {
  return SeriesMembers(s, !s.values.empty(), [&](json::array& values) {
    values.reserve(s.values.size());
    for (auto& row : s.values) values.emplace_back(std::move(row));
    s.values.clear();
  });
}

}  // namespace tsdb
