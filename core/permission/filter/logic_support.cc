/*
 * Helpers that read loosely typed JSON settings and build the record conditions of the permission
 * filters. Readers turn a missing or wrongly typed value into an empty one, while the lookups of
 * linked users and role holders turn a failed read into a 400 answer. Found user ids become a
 * condition through UsersOrNever, and AddAlternatives finally joins such conditions to the
 * caller's query. An empty set of users must always end as a condition that matches nothing, never
 * as no condition.
 */
#include "core/permission/filter/logic_support.h"

#include <algorithm>
#include <stdexcept>

#include "core/frame/errors.h"
#include "core/permission/errors.h"
#include "core/user/reads.h"
#include "lib/db/condition.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"

namespace permission::logic::detail {

const json::value* Member(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

std::string TextOf(const json::value* v) { return v != nullptr && v->is_string() ? std::string(v->get_string()) : ""; }

bool BoolOf(const json::value* v) { return v != nullptr && v->is_bool() && v->get_bool(); }

// A value that is no list gives the same empty result as an empty list. A caller that must tell
// them apart checks the type first, as ViewOrEditFilter does for "permissionLimit".
std::vector<std::string> Texts(const json::value* list) {
  if (list == nullptr || !list->is_array()) return {};
  return util::loose::InterfaceListToStringList(list->get_array()).value_or(std::vector<std::string>{});
}

json::array ToArray(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// Keeps the order of the document. A model whose value is no list is left out, but one with an
// empty list stays, so users of the result have to expect empty id lists.
std::vector<std::pair<std::string, std::vector<std::string>>> DeptMap(const json::value* v) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  if (v == nullptr || !v->is_object()) return out;
  for (const auto& [model, ids] : v->get_object()) {
    if (ids.is_array()) out.emplace_back(std::string(model), Texts(&ids));
  }
  return out;
}

// Compares the field with an empty list, the form used throughout for a condition that no record
// meets.
json::object Never(std::string_view field) { return {{field, json::array()}}; }

json::object AnyOf(std::string_view field, const std::vector<std::string>& ids) {
  return {{field, json::object{{"$in", ToArray(ids)}}}};
}

// Use this instead of AnyOf when the ids come from a lookup that may find nobody.
json::object UsersOrNever(std::string_view field, const std::vector<std::string>& ids) {
  return ids.empty() ? Never(field) : AnyOf(field, ids);
}

// Empty text means no query and gives an empty document. Malformed JSON or another JSON type, such
// as [1], throws, so the caller decides what a bad query means.
json::object DecodeQuery(const std::string& text) {
  if (text.empty()) return {};
  json::value v = json::Parse(text);
  if (!v.is_object()) throw std::invalid_argument("query option is not an object");
  return std::move(v.get_object());
}

// Restricts the query in place so that a record must meet the caller's conditions and at least one
// alternative. The alternatives should not be empty; ViewOrEditFilter returns before calling this
// when there are none.
void AddAlternatives(json::object& query, json::array alternatives, db::Dialect dialect) {
  json::object conjunct{{"$or", std::move(alternatives)}};
  // Checked before the query is touched: a form the dialect would drop would take part of the
  // restriction with it, so it is refused.
  const std::vector<std::string> dropped = db::DroppedForms(dialect, conjunct);
  if (!dropped.empty()) FailBadRequest("permission condition without effect: " + dropped.front());

  json::value* filter = query.if_contains("filter");
  if (filter == nullptr || !filter->is_object()) {
    query["filter"] = std::move(conjunct);
    return;
  }
  json::object& f = filter->get_object();
  // Both groups are checked before anything moves. Otherwise the step below that creates "$and"
  // would overwrite a caller's "$and" of another type and lose its conditions.
  for (const char* group : {"$or", "$and"}) {
    if (const json::value* g = f.if_contains(group); g != nullptr && !g->is_array()) {
      FailBadRequest(std::string("filter ") + group + " is not a list");
    }
  }
  json::value* caller_or = f.if_contains("$or");
  // With no "$or" of the caller the key is free, and the alternatives stand beside the other
  // conditions of the filter, which all have to hold.
  if (caller_or == nullptr) {
    f["$or"] = std::move(conjunct.at("$or"));
    return;
  }
  // The list is moved out before the erase, which invalidates caller_or. With a caller's list A
  // and alternatives P, the filter ends as "$and" of {"$or": A} and {"$or": P}, after any
  // conditions "$and" already held.
  json::object caller{{"$or", std::move(*caller_or)}};
  f.erase("$or");
  json::value& all = f["$and"];
  if (!all.is_array()) all = json::array();
  all.get_array().emplace_back(std::move(caller));
  all.get_array().emplace_back(std::move(conjunct));
}

// Rewrites the entry itself, so [{"id":"r1"}] becomes ["r1"] and stays so for the caller. No value
// means there is no list to compare with: the key is absent, the list is empty, or an element is
// not a text. "specificRole" then adds no condition.
std::optional<std::vector<std::string>> EntryIDs(json::object& entry, std::string_view key) {
  errors::WithAnswer(400, codes::kSettingsUnnormalised,
                     [&] { util::loose::FormatObjectToIDListMap(&entry, key, "id"); });
  const json::value* list = entry.if_contains(key);
  if (list == nullptr || !list->is_array() || list->get_array().empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& v : list->get_array()) {
    if (!v.is_string()) return std::nullopt;
    ids.emplace_back(v.get_string());
  }
  return ids;
}

std::vector<std::string> LinkedUsers(const user::store::Reads& users, const ctx::Context& c, const std::string& project,
                                     const std::vector<std::pair<std::string, std::vector<std::string>>>& departments) {
  std::vector<std::string> ids;
  for (const auto& [model, dept_ids] : departments) {
    // Skipped so that no link query is sent without department ids.
    if (dept_ids.empty()) continue;
    std::vector<entity::Row> links;
    links = errors::WithAnswer(400, frame::codes::kDeptUsersUnread,
                               [&] { return users.QueryDeptUser(c, project, model, dept_ids); });
    for (const auto& link : links) {
      std::string id = link.Text("userId");
      // A user linked to several departments is kept once, at the first place found. The search is
      // linear, so the cost grows with the square of the number of users.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  return ids;
}

std::vector<std::string> RoleHolders(const user::store::Reads& users, const ctx::Context& c, const std::string& project,
                                     const std::vector<std::string>& role_ids) {
  // Without roles there are no holders and no query is sent; "sameRole" then matches nothing for
  // such a user.
  if (role_ids.empty()) return {};
  std::vector<entity::Row> links;
  links = errors::WithAnswer(400, frame::codes::kRoleLinksUnread,
                             [&] { return users.QueryRoleUser(c, project, role_ids); });
  std::vector<std::string> ids;
  for (const auto& link : links) {
    std::string id = link.Text("userId");
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> UserIDsOf(const std::vector<entity::Row>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  // The id column as the user document writes it (a text), without converting the rest
  // of each row into a document.
  for (const auto& row : rows) {
    std::string id = row.Text("id");
    // Rows without an id are dropped, since an empty text would become a creator to match.
    // Duplicates are kept.
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

void Fail(int64_t code, std::string_view message) {
  // The message is passed as an argument of "%s", so a percent sign in it is not read as a format.
  throw errors::New400Response(code, "%s", std::string(message));
}

void FailBadRequest(const std::string& detail) {
  // The detail travels as the wrapped cause, while the message of the answer is the general
  // bad-request text.
  throw errors::Wrap400ErrResponse(std::make_exception_ptr(std::invalid_argument(detail)),
                                   errors::ErrBadRequest.code(), json::object(), "%s",
                                   errors::ErrBadRequest.message());
}

}  // namespace permission::logic::detail
