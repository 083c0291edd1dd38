/*
 * Walks the condition documents of a filter in place, lets a callback take keys out of them, and
 * puts the conditions it answers back as "$and" conjuncts. RewriteAtPositionsWith does the walk,
 * and RewriteAtPositions only wraps id lists into documents for it. RelatedIdLists gives such a
 * callback the operators and ids to work from, while ForEachKeyAtPositions and CheckFilterColumns
 * read the filter without changing it. Refusals go through FailFilter and can come after earlier
 * documents were already rewritten, so a filter whose rewrite threw is only partly changed.
 */
#include "lib/util/filter_positions.h"

#include <stdexcept>

#include "lib/errors/response_error.h"
#include "lib/util/loose_values.h"

namespace util::query {

namespace {

// Matches anywhere in the key, so a document can hold several lists of alternatives under keys
// such as "$or" and "$or2".
bool HasOr(std::string_view key) { return key.find("$or") != std::string_view::npos; }

// The value under "$and" as a list: absent stays absent, one condition document becomes
// a list of it, anything else that is no list is refused.
json::array* AndList(json::object& doc, bool create) {
  json::value* v = doc.if_contains("$and");
  if (v == nullptr) {
    if (!create) return nullptr;
    v = &doc["$and"];
    *v = json::array();
  } else if (v->is_object()) {
    // The document is moved into a separate array first, because assigning to *v replaces the very
    // value being wrapped. {"$and":{"name":"a"}} becomes {"$and":[{"name":"a"}]}.
    json::array one;
    one.emplace_back(std::move(*v));
    *v = std::move(one);
  } else if (!v->is_array()) {
    FailFilter("$and is not a list");
  }
  return &v->get_array();
}

void PlaceConjuncts(json::object& doc, std::vector<json::object> conditions) {
  // Without this return, AndList would create an empty "$and" in each document that has nothing to
  // add, and would refuse or wrap an alternative's "$and" that no condition needs.
  if (conditions.empty()) return;
  json::array& conjuncts = *AndList(doc, true);
  for (auto& cond : conditions) conjuncts.emplace_back(std::move(cond));
}

// The top-level "$or" list, or null when absent; anything else that is no list is refused.
json::array* OrList(json::object& filter) {
  json::value* v = filter.if_contains("$or");
  if (v == nullptr) return nullptr;
  // Unlike "$and", a single document is not wrapped here but refused.
  if (!v->is_array()) FailFilter("$or is not a list");
  return &v->get_array();
}

// The list under the key, or null when it is absent or no list.
json::array* ListOrNone(json::object& doc, std::string_view key) {
  json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_array() ? &v->get_array() : nullptr;
}

}  // namespace

void FailFilter(const std::string& detail) {
  // The detail travels in the wrapped exception, while the formatted message is the general one of
  // ErrBadRequest. Passing that through "%s" keeps a percent sign in it from being read as a
  // format.
  throw errors::Wrap400ErrResponse(std::make_exception_ptr(std::invalid_argument(detail)),
                                   errors::ErrBadRequest.code(), json::object(), "%s",
                                   errors::ErrBadRequest.message());
}

void AddConjunct(json::object& filter, json::object condition) {
  AndList(filter, true)->emplace_back(std::move(condition));
}

void RewriteAtPositionsWith(
    json::object& filter,
    const std::function<std::vector<json::object>(json::object& doc, FilterPosition at)>& rewrite,
    NonList non_list) {
  const bool passed = non_list == NonList::kPassed;
  // Conditions of P1 and P2 join the top-level "$and" once its own documents were visited.
  std::vector<json::object> top = rewrite(filter, FilterPosition::kTop);
  // Looked up after the top rewrite, since that callback may change the filter's own keys. A null
  // result means there is no list to visit, and the block is skipped.
  if (json::array* ands = passed ? ListOrNone(filter, "$and") : AndList(filter, false)) {
    for (auto& element : *ands) {
      if (!element.is_object()) continue;
      json::object& doc = element.get_object();
      // Collected in top rather than appended to *ands, which is being iterated: growing it here
      // would invalidate the loop and feed new conditions back into the walk.
      for (auto& c : rewrite(doc, FilterPosition::kAnd)) top.push_back(std::move(c));
      // The callback is done with this document by now, and the loop changes only the alternatives
      // inside its values, so the keys being iterated stay put.
      for (auto& [key, value] : doc) {
        if (!HasOr(key) || !value.is_array()) continue;
        for (auto& alternative : value.get_array()) {
          if (!alternative.is_object()) continue;
          json::object& alt = alternative.get_object();
          // The condition belongs to this branch alone. Placed at the top it would also bind the
          // sibling alternatives: in [{"usersId":"u1"},{"name":"b"}] the second must still match
          // by name only.
          PlaceConjuncts(alt, rewrite(alt, FilterPosition::kAndOr));
        }
      }
    }
  }
  if (json::array* ors = passed ? ListOrNone(filter, "$or") : OrList(filter)) {
    for (auto& alternative : *ors) {
      if (!alternative.is_object()) continue;
      json::object& alt = alternative.get_object();
      PlaceConjuncts(alt, rewrite(alt, FilterPosition::kOr));
    }
  }
  // Comes last because it may add "$and" to the filter while ands and ors point into it. With
  // kPassed, a single document under "$and" is wrapped only here, unvisited, and only if top has
  // conditions.
  PlaceConjuncts(filter, std::move(top));
}

void RewriteAtPositions(json::object& filter,
                        const std::function<std::vector<IdCondition>(json::object& doc, FilterPosition at)>& rewrite,
                        std::string_view id_key) {
  RewriteAtPositionsWith(filter, [&](json::object& doc, FilterPosition at) {
    std::vector<json::object> out;
    for (auto& cond : rewrite(doc, at)) {
      // {"$in", [r1, r2]} under the key "id" becomes {"id":{"$in":["r1","r2"]}}. An empty id list
      // is placed too, so a condition that found no related ids does not vanish from the filter.
      out.emplace_back(json::object{{id_key, json::object{{cond.op, std::move(cond.ids)}}}});
    }
    return out;
  });
}

// Operator keys are reported as well, and a key met twice is visited twice. Each "$and" element
// gives its own keys before those of its alternatives.
void ForEachKeyAtPositions(const json::object& filter, const std::function<void(std::string_view key)>& visit) {
  const auto keys_of = [&](const json::value& doc) {
    if (!doc.is_object()) return;
    for (const auto& [key, value] : doc.get_object()) visit(key);
  };
  keys_of(filter);
  if (const json::value* ands = filter.if_contains("$and")) {
    const auto visit_and = [&](const json::value& element) {
      keys_of(element);
      if (!element.is_object()) return;
      for (const auto& [key, value] : element.get_object()) {
        if (!HasOr(key) || !value.is_array()) continue;
        for (const auto& alternative : value.get_array()) keys_of(alternative);
      }
    };
    if (ands->is_array()) {
      for (const auto& element : ands->get_array()) visit_and(element);
    } else {
      // The filter is const, so a lone document is visited as if it were the one element of a list
      // instead of being wrapped.
      visit_and(*ands);
    }
  }
  if (const json::value* ors = filter.if_contains("$or"); ors && ors->is_array()) {
    for (const auto& alternative : ors->get_array()) keys_of(alternative);
  }
}

std::vector<std::pair<std::string, std::vector<std::string>>> RelatedIdLists(std::string_view key,
                                                                           const json::value& value) {
  const std::string where(key);
  if (value.is_string()) return {{"$in", {std::string(value.get_string())}}};
  // An empty document would otherwise give an empty result, and a caller that erases the key
  // afterwards would lose the condition.
  if (!value.is_object() || value.get_object().empty()) FailFilter(where + " names no ids");
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [op, operand] : value.get_object()) {
    if (op == "$eq" && operand.is_string()) {
      out.push_back({"$in", {std::string(operand.get_string())}});
    } else if ((op == "$in" || op == "$nin") && operand.is_array()) {
      out.push_back({std::string(op), loose::InterfaceListToStringList(operand.get_array()).value_or(std::vector<std::string>())});
    } else {
      // One unsupported operator refuses the whole condition, even beside a valid "$in", since
      // dropping just that part would change its meaning.
      FailFilter(where + " with " + std::string(op) + " names no ids");
    }
  }
  return out;
}

void CheckFilterColumns(const json::object& filter, const std::function<bool(std::string_view column)>& is_column) {
  for (const auto& [key, value] : filter) {
    if (key == "$and" || key == "$or") {
      if (!value.is_array()) FailFilter(std::string(key) + " is not a list");
      for (const auto& element : value.get_array()) {
        if (!element.is_object()) FailFilter(std::string(key) + " holds a value that is no condition");
        // Recurses to any depth, whereas the rewriting walk stops at the alternatives.
        CheckFilterColumns(element.get_object(), is_column);
      }
      continue;
    }
    // "dashboard.x" is checked as "dashboard". Without a dot, find gives npos and substr keeps the
    // whole key.
    const std::string_view column = std::string_view(key).substr(0, std::string_view(key).find('.'));
    // The empty test must come first, as front() on an empty view is undefined; keys such as ""
    // and ".x" end here.
    if (column.empty() || column.front() == '$' || !is_column(column)) {
      FailFilter("unknown condition key " + std::string(key));
    }
  }
}

}  // namespace util::query
