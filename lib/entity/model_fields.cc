/*
 * Finds the properties under a model's "schema.properties" that refer to departments, users or
 * department-type models. The lookups are filters run over EachTypedProperty, which walks the
 * properties in key order and stops as soon as its callback returns false. RelatedField and
 * DeptFieldOf stop at their first match, while the functions that gather or test against a set
 * walk to the end. A reference is read from the text "relateTo" or from the "id" inside "relate",
 * and the functions differ in which of the two they consult.
 */
#include "lib/entity/model_fields.h"

#include <functional>

namespace entity {

namespace {

const json::value* PropertyMember(const json::object& o, std::string_view key) { return o.if_contains(key); }

// A missing member and one that is not a text both read as empty, so callers compare without
// checking first. The view points into the model and lives no longer than it does.
std::string_view PropertyText(const json::value* v) {
  return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
// Tells an empty text from a missing one, which PropertyText cannot.
bool PropertyHasText(const json::value* v) { return v != nullptr && v->is_string(); }

// Every property of the model whose value is an object with a text "type", in key order
// (so that the choice among several qualifying properties is stable).
void EachTypedProperty(const json::object& model,
                  const std::function<bool(const std::string& key, const json::object& def, std::string_view type)>& f) {
  const json::value* schema = PropertyMember(model, "schema");
  if (schema == nullptr || !schema->is_object()) return;
  const json::value* properties = PropertyMember(schema->get_object(), "properties");
  if (properties == nullptr || !properties->is_object()) return;
  // The sorted map supplies the key order, which the JSON object does not promise. It holds
  // pointers into the model, so the model must stay unchanged during the walk.
  std::map<std::string, const json::object*> sorted;
  for (const auto& [key, def] : properties->get_object()) {
    if (def.is_object() && PropertyHasText(PropertyMember(def.get_object(), "type"))) sorted.emplace(std::string(key), &def.get_object());
  }
  for (const auto& [key, def] : sorted) {
    if (!f(key, *def, PropertyText(PropertyMember(*def, "type")))) return;
  }
}

// The "id" text of the property's "relate" object; empty when it has none.
std::string_view RelateIdOf(const json::object& def) {
  const json::value* relate = PropertyMember(def, "relate");
  if (relate == nullptr || !relate->is_object()) return {};
  return PropertyText(PropertyMember(relate->get_object(), "id"));
}

// Each "array" property whose "relate" "id" is in the set.
void EachDeptReference(const json::object& model, const DeptTypeSet& set,
                       const std::function<void(const std::string& key, const std::string& dept_model)>& f) {
  // The callback returns true on every path, so all matches reach f.
  EachTypedProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "array") return true;
    const std::string_view id = RelateIdOf(def);
    if (!id.empty() && set.count(id) > 0) f(key, std::string(id));
    return true;
  });
}

}  // namespace

// With array_too, object and array properties compete on key order alone. The target should not be
// empty, because a property without "relateTo" also reads as empty.
std::pair<std::string, std::string> RelatedField(const json::object& model, std::string_view target, bool array_too) {
  std::pair<std::string, std::string> found;
  EachTypedProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "object" && !(array_too && type == "array")) return true;
    if (PropertyText(PropertyMember(def, "relateTo")) != target) return true;
    found = {key, std::string(type)};
    return false;
  });
  return found;
}

std::string DeptField(const json::object& model) {
  return RelatedField(model, "Department", true).first;
}

std::string UserField(const json::object& model) { return RelatedField(model, "User", false).first; }

std::map<std::string, std::string> DeptFieldMap(const json::object& model,
                                                                      const DeptTypeSet& set) {
  std::map<std::string, std::string> out;
  EachDeptReference(model, set, [&](const std::string& key, const std::string& id) { out[key] = id; });
  return out;
}

// Several properties may reference one model. With "a" and "b" both pointing at "d1", the second
// write replaces the first and "d1" maps to "b", the last in key order.
std::map<std::string, std::string> DeptModelFieldMap(const json::object& model,
                                                                            const DeptTypeSet& set) {
  std::map<std::string, std::string> out;
  EachDeptReference(model, set, [&](const std::string& key, const std::string& id) { out[id] = key; });
  return out;
}

bool IsDeptField(const json::object& model, const std::string& key, const DeptTypeSet& set) {
  bool found = false;
  EachDeptReference(model, set, [&](const std::string& k, const std::string&) { found = found || k == key; });
  return found;
}

std::string DeptFieldOf(const json::object& model, const std::string& id) {
  std::string found;
  EachTypedProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    // An empty id is refused because RelateIdOf also gives an empty text for a property without
    // "relate".
    if (type != "array" || RelateIdOf(def) != id || id.empty()) return true;
    found = key;
    return false;
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> DeptTypeFields(const json::object& model,
                                                                           const DeptTypeSet& set) {
  std::vector<std::pair<std::string, std::string>> out;
  EachTypedProperty(model, [&](const std::string& key, const json::object& def, std::string_view type) {
    if (type != "array" && type != "object") return true;
    const json::value* relate_to = PropertyMember(def, "relateTo");
    // A text "relateTo" decides alone, even when empty: with "relateTo" as "" the "relate" id is
    // not consulted and the property is left out.
    const std::string_view target = PropertyHasText(relate_to) ? PropertyText(relate_to) : RelateIdOf(def);
    if (!target.empty() && set.count(target) > 0) out.emplace_back(key, std::string(target));
    return true;
  });
  return out;
}

}  // namespace entity
