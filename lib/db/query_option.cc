/*
 * Converts query options between JSON and QueryOption, refusing a value of the wrong type with a
 * 400 error that names its key. Reading goes field by field through typed helpers that treat a
 * missing key and null alike, then hands the filled option to CheckOutsideNames before returning
 * it. Writing leaves out unset optionals and empty containers, so an absent field stays absent on
 * a round trip. Keys that are not looked up are ignored without an error.
 */
#include "lib/db/query_option.h"

#include <cmath>

#include "lib/db/outside_names.h"
#include "lib/errors/response_error.h"

namespace db {

namespace query_option_detail {

[[noreturn]] void Bad(std::string_view key) {
  throw errors::New400Response(400, "查询参数%s格式不正确", key);
}

std::optional<int64_t> Int(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return std::nullopt;
  const auto& v = it->value();
  if (v.is_int64()) return v.get_int64();
  // A larger unsigned value would not fit int64_t, so it matches no branch and ends in Bad.
  if (v.is_uint64() && v.get_uint64() <= INT64_MAX) return static_cast<int64_t>(v.get_uint64());
  if (v.is_double()) {
    // Only a whole double inside the integer range converts: casting any other is undefined.
    const double d = v.get_double();
    // The upper bound is exclusive because 2^63 is one past INT64_MAX. NaN fails the comparisons;
    // 10.0 gives 10, while 1.5 is refused.
    if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) return static_cast<int64_t>(d);
  }
  Bad(key);
}

std::optional<bool> Bool(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_bool()) Bad(key);
  return it->value().get_bool();
}

// Absent, null and {} all come back as an empty object, so callers cannot tell them apart.
json::object Object(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return {};
  if (!it->value().is_object()) Bad(key);
  return it->value().get_object();
}

}  // namespace query_option_detail

QueryOption QueryOption::FromJson(const json::value& v) {
  using namespace query_option_detail;
  QueryOption q;
  if (v.is_null()) return q;
  if (!v.is_object()) Bad("query");
  const auto& o = v.get_object();
  q.limit = Int(o, "limit");
  q.skip = Int(o, "skip");
  q.sort = Object(o, "sort");
  q.filter = Object(o, "filter");
  q.with_count = Bool(o, "withCount");
  q.project = Object(o, "project");
  q.group_by = Object(o, "groupBy");
  q.group_fields = Object(o, "groupFields");
  q.without_body = Bool(o, "withoutBody");
  q.with_tags = Bool(o, "withTags");
  q.distinct = Object(o, "distinct");
  if (auto it = o.find("sorts"); it != o.end() && !it->value().is_null()) {
    if (!it->value().is_array()) Bad("sorts");
    for (const auto& s : it->value().get_array()) {
      // A null element is refused here, though a null "sorts" counts as absent. Array order is
      // kept.
      if (!s.is_object()) Bad("sorts");
      q.sorts.push_back(s.get_object());
    }
  }
  // The JSON form is what callers outside the service send.
  CheckOutsideNames(q);
  return q;
}

json::object QueryOption::ToJson() const {
  json::object o;
  // Tests presence, not value: a limit of 0 is still written, as is a false in put_bool.
  auto put_int = [&](const char* k, const std::optional<int64_t>& v) {
    if (v) o[k] = *v;
  };
  auto put_bool = [&](const char* k, const std::optional<bool>& v) {
    if (v) o[k] = *v;
  };
  auto put_obj = [&](const char* k, const json::object& v) {
    if (!v.empty()) o[k] = v;
  };
  put_int("limit", limit);
  put_int("skip", skip);
  put_obj("sort", sort);
  put_obj("filter", filter);
  put_bool("withCount", with_count);
  put_obj("project", project);
  put_obj("groupBy", group_by);
  put_obj("groupFields", group_fields);
  put_bool("withoutBody", without_body);
  put_bool("withTags", with_tags);
  put_obj("distinct", distinct);
  if (!sorts.empty()) {
    json::array a;
    for (const auto& s : sorts) a.push_back(s);
    o["sorts"] = std::move(a);
  }
  return o;
}

}  // namespace db
