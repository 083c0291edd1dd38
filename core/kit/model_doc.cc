/*
 * Reads model documents leniently: a missing key or a value of the wrong type gives an empty
 * answer instead of an error. DecodeModelRow turns the JSON texts of a stored row into values in
 * place. HasFeature, Features and Properties need that decoded form; on a row still holding texts
 * they answer false, empty and null.
 */
#include "core/kit/model_doc.h"

#include <algorithm>

namespace kit::model_doc {

bool HasFeature(const json::object& model, std::string_view feature) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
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

void DecodeModelRow(json::object& model, std::span<const std::string_view> columns) {
  // Empty text and text that does not parse both give null, which the steps below replace with an
  // empty list or object.
  const auto parsed = [](const json::value& v) -> json::value {
    try {
      return v.get_string().empty() ? json::value(nullptr) : json::Parse(v.get_string());
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  if (json::value* f = model.if_contains("function"); f && f->is_string()) {
    json::value list = parsed(*f);
    *f = list.is_array() ? std::move(list) : json::value(json::array());
  }
  // A schema that is present ends as an object whatever its type was; a missing one is not added.
  if (json::value* s = model.if_contains("schema"); s && !s->is_object()) {
    json::value schema = s->is_string() ? parsed(*s) : json::value(nullptr);
    *s = schema.is_object() ? std::move(schema) : json::value(json::object());
  }
  const auto decode = [&](std::string_view column) {
    json::value* v = model.if_contains(column);
    if (v == nullptr || !v->is_string()) return;
    json::value doc = parsed(*v);
    *v = doc.is_object() ? std::move(doc) : json::value(json::object());
  };
  // Must follow the decoding of "function", since Features reads only an array. A column named by
  // both loops is decoded once: the second pass finds an object instead of a string and returns.
  for (const std::string& feature : Features(model)) decode(feature);
  for (std::string_view column : columns) decode(column);
}

const json::object* Properties(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

}  // namespace kit::model_doc
