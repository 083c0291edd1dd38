#include "lib/util/change_diff.h"

#include <charconv>
#include <cmath>

#include "lib/errors/errors.h"
#include "lib/util/loose_values.h"

namespace util::change {

namespace {

std::pair<const json::object*, const json::object*> Documents(const json::value& old_data,
                                                              const json::value& ops_content) {
  if (!old_data.is_object()) throw errors::Plain("旧数据不是对象");
  if (!ops_content.is_object()) throw errors::Plain("新数据不是对象");
  return {&old_data.get_object(), &ops_content.get_object()};
}

}  // namespace

json::object GenerateTotalMatchOldData(const json::value& old_data, const json::value& ops_content) {
  auto [old_doc, ops] = Documents(old_data, ops_content);
  json::object out;
  for (const auto& entry : *ops) {
    if (const json::value* old = old_doc->if_contains(entry.key())) out[entry.key()] = *old;
  }
  return out;
}

json::object GenerateTotalMatchOldDataMap(const json::value& old_data, const json::value& ops_content) {
  auto [old_doc, ops] = Documents(old_data, ops_content);
  json::object out;
  for (const auto& entry : *ops) {
    const json::value* old = old_doc->if_contains(entry.key());
    // Same kind first: Boost.JSON would call an int64 1 and a uint64 1 equal.
    bool same = old && old->kind() == entry.value().kind() && *old == entry.value();
    if (!same) out[entry.key()] = entry.value();
  }
  return out;
}

}  // namespace util::change

namespace util::scientific {

std::string InterfaceTypeToString(const json::value& t) {
  if (!t.is_double()) return loose::InterfaceTypeToString(t);
  double f = t.get_double();
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string out(buf, end);
  for (char& c : out) {
    if (c == 'e') c = 'E';
  }
  return out;
}

}  // namespace util::scientific
