// The four places of a list query's filter where conditions on related records are
// rewritten into conditions on the listed records' own ids, and the checks that keep a
// rewritten filter from widening: the role and department lists, the log query and the
// record search share them.
//
// Positions:
//   P1  the filter itself;
//   P2  each condition document of the top-level "$and";
//   P3  inside a P2 document, each condition document of every list under a key that
//       contains "$or";
//   P4  each condition document of the top-level "$or".
// Deeper nesting is not visited.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"

namespace util::query {

enum class FilterPosition { kTop, kAnd, kAndOr, kOr };

// What a walk makes of a top-level "$and" or "$or" that is not a list.
enum class NonList {
  kRefused,  // one condition document under "$and" becomes a list of it; anything else throws 400
  kPassed,   // it stays as it is and nothing under it is visited (the model list's filters)
};

// An id list under one operator: {"id": {op: ids}} once placed.
struct IdCondition {
  std::string op;
  json::array ids;
};

// Calls `rewrite` on each condition document at P1 to P4 (P1 first, then the "$and"
// documents with their alternatives, then the "$or" documents). `rewrite` may change the
// document it is given; the id conditions it answers are placed as conjuncts of that same
// document: at P1 and P2 they join the top-level "$and", at P3 and P4 the alternative's
// own "$and". A top-level "$and" holding one condition document is first made a list of
// it; a top-level "$and" or "$or" of any other kind that is not a list, and an "$and"
// of an alternative that is not a list, throw 400 (errors::ErrBadRequest's code).
void RewriteAtPositions(json::object& filter,
                        const std::function<std::vector<IdCondition>(json::object& doc, FilterPosition at)>& rewrite,
                        std::string_view id_key = "id");

// The same walk for rewrites whose conditions are documents of any form, placed the same way.
// With NonList::kPassed an "$and" or "$or" that is not a list is left alone; conditions
// for the top of such a filter still need its "$and" as a list.
void RewriteAtPositionsWith(
    json::object& filter,
    const std::function<std::vector<json::object>(json::object& doc, FilterPosition at)>& rewrite,
    NonList non_list = NonList::kRefused);

// Adds the condition document as one more element of the filter's "$and" (made a list
// first as RewriteAtPositions does), so that it holds whatever the rest of the filter says.
void AddConjunct(json::object& filter, json::object condition);

// Every key met at P1 to P4, for the relation projections.
void ForEachKeyAtPositions(const json::object& filter, const std::function<void(std::string_view key)>& visit);

// The related ids a relation condition names, by operator: a text, or {"$eq": text}, is
// one "$in" list; "$in" and "$nin" holding a list give its elements as texts. Any other
// form (an operator without a list, a document without operators, a bare list, a
// number, null) names no ids and throws 400, so that it neither reaches the store nor
// drops out of the filter.
std::vector<std::pair<std::string, std::vector<std::string>>> RelatedIdLists(std::string_view key,
                                                                           const json::value& value);

// Throws 400 when the filter holds a key that `is_column` does not know (checked as the
// text before its first "."), an operator other than "$and" and "$or" in the place of a
// column, or an "$and" or "$or" that is not a list of condition documents; nested
// documents are checked the same way. Values under a column are the translator's.
void CheckFilterColumns(const json::object& filter, const std::function<bool(std::string_view column)>& is_column);

// The 400 answer of a filter form that the rewrites refuse.
[[noreturn]] void FailFilter(const std::string& detail);

}  // namespace util::query
