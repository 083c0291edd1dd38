/*
 * Reads single facts out of a model document without throwing on missing or mistyped parts, and
 * maps archive table names back to their model. HasFeature and ModelKind both read the "function"
 * list.
 */
#include "core/record/write/models/features.h"

#include <algorithm>

namespace record::write::logic {

bool HasFeature(const json::object& model, std::string_view feature) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
  // The type test must come first, since get_string does not check the type itself.
  return std::any_of(f->get_array().begin(), f->get_array().end(),
                     [&](const json::value& v) { return v.is_string() && v.get_string() == feature; });
}

std::string ModelKind(const json::object& model) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return {};
  for (const auto& v : f->get_array()) {
    if (v.is_string() && (v.get_string() == "device" || v.get_string() == "dataAuth"))
      return std::string(v.get_string());
  }
  return {};
}

std::string TextIn(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

const json::object* Properties(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

std::string ModelOfTable(const std::string& table) {
  static constexpr std::string_view kArchive = "_@archive";
  if (!table.ends_with(kArchive)) return table;
  std::string out = table;
  // Once the name ends in the suffix, every occurrence goes: "t_@archive_@archive" gives "t", and
  // "a_@archiveb_@archive" gives "ab". "a_@archiveb" was returned unchanged above.
  for (size_t at; (at = out.find(kArchive)) != std::string::npos;) out.erase(at, kArchive.size());
  return out;
}

}  // namespace record::write::logic
