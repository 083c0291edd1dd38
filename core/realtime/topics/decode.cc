/*
 * Turns topic parts and message bodies into checked values, or refuses them. PartsOk and
 * BodyObject report a refusal through their return value after a warning, while the member readers
 * throw, so a caller reading members needs a try around them. SortKeys works in place on a value
 * that is already parsed and needs nothing from the others.
 */
#include "core/realtime/topics/decode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lib/log/logger.h"

namespace realtime::topics {
namespace {

[[noreturn]] void WrongType(std::string_view key, std::string_view want) {
  throw std::invalid_argument("字段 " + std::string(key) + " 不是" + std::string(want));
}

}  // namespace

bool PartsOk(const std::vector<std::string>& parts, size_t expected) {
  if (parts.size() == expected) return true;
  logger::Warnf("解析topic失败，topic长度为%d不等于%d", parts.size(), expected);
  return false;
}

std::optional<json::object> BodyObject(const std::string& body, std::string_view failed) {
  try {
    json::value v = json::Parse(body);
    // Lands in the catch below, so a body such as [1] ends with the same warning and empty result
    // as text that fails to parse.
    if (!v.is_object()) throw std::invalid_argument("消息不是JSON对象");
    return std::move(v.as_object());
  } catch (const std::exception& e) {
    logger::Warnf(failed, e.what());
    return std::nullopt;
  }
}

std::string TextMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) WrongType(key, "文本");
  return std::string(v->as_string());
}

int64_t IntegerMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= uint64_t(INT64_MAX)) return static_cast<int64_t>(v->as_uint64());
  // A whole-number double counts as an integer: 5.0 gives 5, while 5.5, or a uint64 above
  // INT64_MAX, goes on to WrongType. The bound lies below 2^63, about 9.223e18, so the cast cannot
  // overflow.
  if (v->is_double() && std::trunc(v->as_double()) == v->as_double() && std::abs(v->as_double()) < 9.2e18) {
    return static_cast<int64_t>(v->as_double());
  }
  WrongType(key, "整数");
}

double NumberMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return 0;
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  if (v->is_double()) return v->as_double();
  WrongType(key, "数字");
}

json::object ObjectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) WrongType(key, "对象");
  return v->as_object();
}

void SortKeys(json::value& v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) SortKeys(e);
    return;
  }
  if (!v.is_object()) return;
  auto& o = v.as_object();
  std::vector<std::pair<std::string, json::value>> members;
  members.reserve(o.size());
  // The object keeps insertion order, so it is emptied and refilled sorted: {"b":1,"a":2} becomes
  // {"a":2,"b":1}. Keys are copied and values moved out first, because clear() destroys both.
  for (auto& m : o) members.emplace_back(std::string(m.key()), std::move(m.value()));
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  o.clear();
  for (auto& [k, val] : members) {
    SortKeys(val);
    o.emplace(k, std::move(val));
  }
}

}  // namespace realtime::topics
