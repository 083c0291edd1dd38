#include "core/record/query/filter/rewrite.h"

#include <string>
#include <vector>

namespace record::query::logic {

namespace {

std::string Head(std::string_view key) { return std::string(key.substr(0, key.find('.'))); }

// The key with every "Id" taken out.
std::string IdStripped(std::string_view key) {
  std::string out(key);
  for (size_t at = out.find("Id"); at != std::string::npos; at = out.find("Id", at)) out.erase(at, 2);
  return out;
}

bool IsOperatorDoc(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& [k, _] : v.get_object()) {
    if (k.find('$') != std::string_view::npos) return true;
  }
  return false;
}

void ProjectShown(json::object& projection, const ModelFields& fields, const std::string& field, const json::value& v) {
  auto it = fields.show_fields.find(field);
  if (it == fields.show_fields.end()) return;
  for (const auto& shown : it->second) {
    if (!shown.empty()) projection[field + "." + shown] = v;
  }
}

// A filter key naming a relation makes the relation (and its shown fields) read.
void ProjectRelationKey(std::string_view key, json::object& projection, const ModelFields& fields, bool shown) {
  const std::string head = Head(key);
  if (fields.relations.count(head) == 0) return;
  projection[head] = 1;
  if (shown) ProjectShown(projection, fields, head, 1);
}

template <class F>
void EachElementKey(const json::value& list, F&& f) {
  if (!list.is_array()) return;
  for (const auto& e : list.get_array()) {
    if (!e.is_object()) continue;
    for (const auto& [k, v] : e.get_object()) f(k, v);
  }
}

// The field a key of a condition document means, with what it makes the read project;
// the key itself when it moves nowhere.
std::string TargetOf(std::string_view key_view, const json::value& value, json::object& projection,
                     const ModelFields& fields, bool shown_fields) {
  std::string key(key_view);
  const bool movable = value.is_string() || IsOperatorDoc(value);
  if (std::string w = IdStripped(key); fields.relations.count(w) != 0) {
    projection[w + ".id"] = 1;
    if (shown_fields) ProjectShown(projection, fields, w, 1);
    if (movable) return w;
  } else if (key == "creatorId" || key == "modifyUserId") {
    const std::string x = key.substr(0, key.size() - 2);
    projection[x + ".id"] = 1;
    projection[x + ".name"] = 1;
    if (movable) return x;
  }
  return key;
}

// The keys of one condition document moved onto the fields they mean; the values are
// moved, not copied (a node filter's id list can be long), and a document none of whose
// keys moves is kept as it is.
json::object MoveKeys(json::object&& doc, json::object& projection, const ModelFields& fields, bool shown_fields) {
  std::vector<std::string> targets;
  targets.reserve(doc.size());
  bool moved = false;
  for (const auto& [key, value] : doc) {
    targets.push_back(TargetOf(key, value, projection, fields, shown_fields));
    moved = moved || targets.back() != std::string_view(key);
  }
  if (!moved) return std::move(doc);
  json::object out;
  out.reserve(doc.size());
  size_t i = 0;
  for (auto& [key, value] : doc) out[targets[i++]] = std::move(value);
  return out;
}

// Each document of the list with its keys moved (inner "$or" lists too when `inner_or`).
void MoveInList(json::value& list, json::object& projection, const ModelFields& fields, bool inner_or) {
  if (!list.is_array()) return;
  for (auto& e : list.get_array()) {
    if (!e.is_object()) continue;
    json::object moved = MoveKeys(std::move(e.get_object()), projection, fields, false);
    if (inner_or) {
      for (auto& [k, v] : moved) {
        if (k.find("$or") != std::string_view::npos) MoveInList(v, projection, fields, false);
      }
    }
    e = std::move(moved);
  }
}

}  // namespace

void ProjectShownFields(json::object& projection, const ModelFields& fields) {
  json::object out = projection;
  for (const auto& [key, value] : projection) {
    const std::string head = Head(key);
    if (fields.relations.count(head) == 0) continue;
    out[head] = 1;
    ProjectShown(out, fields, head, value);
  }
  projection = std::move(out);
}

void RewriteFilter(json::object& filter, json::object& projection, const ModelFields& fields, bool shown_fields) {
  if (filter.empty()) return;
  for (const auto& [key, value] : filter) {
    if (key == "$and") {
      EachElementKey(value, [&](std::string_view k, const json::value& inner) {
        ProjectRelationKey(k, projection, fields, shown_fields);
        if (k.find("$or") != std::string_view::npos) {
          EachElementKey(inner, [&](std::string_view ok, const json::value&) {
            ProjectRelationKey(ok, projection, fields, shown_fields);
          });
        }
      });
    } else if (key == "$or") {
      EachElementKey(value, [&](std::string_view k, const json::value&) {
        ProjectRelationKey(k, projection, fields, shown_fields);
      });
    } else {
      ProjectRelationKey(key, projection, fields, shown_fields);
    }
  }
  json::object moved = MoveKeys(std::move(filter), projection, fields, shown_fields);
  if (json::value* all = moved.if_contains("$and")) MoveInList(*all, projection, fields, true);
  if (json::value* any = moved.if_contains("$or")) MoveInList(*any, projection, fields, false);
  filter = std::move(moved);
}

}  // namespace record::query::logic
