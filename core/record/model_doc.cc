/*
 * Looks up parts of a model document without assuming its shape: a missing key or a value of
 * another type gives false, an empty result or null instead of an error.
 */
#include "core/record/model_doc.h"

#include <algorithm>

namespace record::model_doc {

bool HasFeature(const json::object& model, std::string_view feature) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
  // Entries that are not texts are passed over, so they neither match nor fail.
  return std::any_of(f->get_array().begin(), f->get_array().end(),
                     [&](const json::value& v) { return v.is_string() && v.get_string() == feature; });
}

std::vector<std::string> Features(const json::object& model) {
  std::vector<std::string> out;
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return out;
  for (const auto& v : f->get_array()) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
  return out;
}

std::string TextIn(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The pointer leads into `model` and copies nothing, so it holds only while the model lives and is
// left unchanged.
const json::object* Properties(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

}  // namespace record::model_doc
