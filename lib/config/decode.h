// Decoding a configuration tree into a settings record through the record's Fields(v)
// list. Keys match field names without regard to case; keys without a field are
// ignored, and fields without a key keep their value.
//
// Loose values are accepted the way hand-written files and environment variables give
// them: text for numbers and bools, a duration as text ("10s", "1h30m") or as a number
// of nanoseconds, a list as one text split at commas, a single value as a list of one.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/config/tree.h"

namespace config {

class FieldDecoder;

template <class T>
concept Section = requires(T& t, FieldDecoder& d) { t.Fields(d); };

namespace detail {

// Scalar conversions; each throws config::Error naming `path` on a value it cannot take.
void DecodeScalar(const boost::json::value& v, std::string& out, const std::string& path);
void DecodeScalar(const boost::json::value& v, bool& out, const std::string& path);
void DecodeScalar(const boost::json::value& v, std::chrono::nanoseconds& out, const std::string& path);
int64_t DecodeSigned(const boost::json::value& v, int64_t min, int64_t max, const std::string& path);
uint64_t DecodeUnsigned(const boost::json::value& v, uint64_t max, const std::string& path);

[[noreturn]] void ThrowExpected(const char* kind, const boost::json::value& v, const std::string& path);

// A list given as one text becomes its comma-separated parts; any other single value a
// list of one.
boost::json::array AsList(const boost::json::value& v);

template <class T>
void DecodeValue(const boost::json::value& v, T& out, const std::string& path);

template <std::integral T>
  requires(!std::same_as<T, bool>)
void DecodeScalar(const boost::json::value& v, T& out, const std::string& path) {
  if constexpr (std::is_signed_v<T>) {
    out = static_cast<T>(
        DecodeSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), path));
  } else {
    out = static_cast<T>(DecodeUnsigned(v, std::numeric_limits<T>::max(), path));
  }
}

template <class T>
void DecodeScalar(const boost::json::value& v, std::optional<T>& out, const std::string& path) {
  T inner = out.value_or(T{});
  DecodeValue(v, inner, path);
  out = std::move(inner);
}

template <class T>
void DecodeScalar(const boost::json::value& v, std::vector<T>& out, const std::string& path) {
  const boost::json::array list = AsList(v);
  std::vector<T> decoded(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    DecodeValue(list[i], decoded[i], path + "[" + std::to_string(i) + "]");
  }
  out = std::move(decoded);
}

template <class T>
void DecodeScalar(const boost::json::value& v, std::map<std::string, T>& out, const std::string& path) {
  if (!v.is_object()) ThrowExpected("map", v, path);
  for (const auto& member : v.get_object()) {
    if (member.value().is_null()) continue;
    DecodeValue(member.value(), out[std::string(member.key())], path + "[" + std::string(member.key()) + "]");
  }
}

}  // namespace detail

// The visitor handed to Fields(v) of a section.
class FieldDecoder {
 public:
  FieldDecoder(const Tree& node, std::string path) : node_(node), path_(std::move(path)) {}

  template <class T>
  void operator()(std::string_view key, T& field, std::string_view /*json_key*/ = {}) {
    const boost::json::value* v = FindKey(node_, key);
    if (v == nullptr || v->is_null()) return;
    detail::DecodeValue(*v, field, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
  }

  template <class T>
  void Secret(std::string_view key, T& field, std::string_view json_key = {}) {
    (*this)(key, field, json_key);
  }

 private:
  const Tree& node_;
  std::string path_;
};

namespace detail {

template <class T>
void DecodeValue(const boost::json::value& v, T& out, const std::string& path) {
  if constexpr (Section<T>) {
    if (!v.is_object()) ThrowExpected("map", v, path);
    FieldDecoder decoder(v.get_object(), path);
    out.Fields(decoder);
  } else {
    DecodeScalar(v, out, path);
  }
}

}  // namespace detail

// Decodes `tree` into `record`. Throws config::Error naming the first field that
// cannot take its value.
template <Section T>
void DecodeInto(const Tree& tree, T& record) {
  FieldDecoder decoder(tree, "");
  record.Fields(decoder);
}

}  // namespace config
