/*
 * Finds the field by which a model's records refer to records of the same model, and collects the
 * records below given ids along it. SelfRelationField picks the field from the schema, and
 * RecursionFindOpsDept then walks from each id. Without such a field the given ids come back
 * unchanged.
 */
#include <algorithm>
#include <map>

#include "core/dept/logic.h"

namespace dept::logic {

namespace {

const json::value* Member(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

bool IsText(const json::value* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_string() == text;
}

}  // namespace

// The loop does not stop at a match, so the last field in key order wins: of "boss" and "up", both
// self-referring, it returns "up". Only fields of type object or array count.
std::string SelfRelationField(const json::object& model) {
  const json::value* id = Member(model, "id");
  const json::value* schema = Member(model, "schema");
  if (id == nullptr || !id->is_string() || schema == nullptr || !schema->is_object()) return "";
  const json::value* properties = Member(schema->get_object(), "properties");
  if (properties == nullptr || !properties->is_object()) return "";
  // Visited in key order, so that the choice among several fields is stable.
  std::map<std::string_view, const json::object*> sorted;
  for (const auto& [key, def] : properties->get_object()) {
    if (def.is_object()) sorted.emplace(key, &def.get_object());
  }
  const std::string_view own = id->get_string();
  std::string found;
  for (const auto& [key, def] : sorted) {
    const json::value* type = Member(*def, "type");
    if (!IsText(type, "object") && !IsText(type, "array")) continue;
    const json::value* relate_to = Member(*def, "relateTo");
    bool self = false;
    // A "relateTo" text decides alone; "relate" is looked at only when that is missing or not a
    // text.
    if (relate_to != nullptr && relate_to->is_string()) {
      self = relate_to->get_string() == own;
    } else if (const json::value* relate = Member(*def, "relate"); relate != nullptr && relate->is_object()) {
      self = IsText(Member(relate->get_object(), "id"), own);
    }
    if (self) found = std::string(key);
  }
  return found;
}

std::vector<std::string> RecursionFindAssetByDeptTable(const ctx::Context& c, const std::string& project,
                                                       db::Client& db, const std::vector<std::string>& ids,
                                                       const json::object& model) {
  // The given ids lead the answer, and every walk adds to this one list. The loop below runs over
  // `ids`, since this list grows meanwhile.
  std::vector<std::string> checked = ids;
  const std::string key = SelfRelationField(model);
  if (key.empty()) return checked;
  // A non-empty key means SelfRelationField has already found "id" to be a text, so at() and
  // get_string() hold.
  const std::string table(model.at("id").get_string());
  for (const auto& id : ids) RecursionFindOpsDept(c, &checked, id, db, key, project, table);
  return checked;
}

}  // namespace dept::logic
