// Typed reads of one key of a document: the value when it has that type, else nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace json {

inline const object* ObjectAt(const object& doc, std::string_view key) {
  const value* v = doc.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

inline object* ObjectAt(object& doc, std::string_view key) {
  value* v = doc.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

inline const array* ArrayAt(const object& doc, std::string_view key) {
  const value* v = doc.if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// The text under the key, or none when the key is missing or holds another type.
inline std::optional<std::string> OptionalTextAt(const object& doc, std::string_view key) {
  const value* v = doc.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// The text under the key; empty when the key is missing or holds another type.
inline std::string TextAt(const object& doc, std::string_view key) {
  return OptionalTextAt(doc, key).value_or(std::string());
}

}  // namespace json
