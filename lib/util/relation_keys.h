// The relation rewrites that the lists of dashboards, catalogs and versions make at the
// four places of a filter: keys naming a related record's field join the projection, and
// the "<relation>Id" keys become conditions on the relation's own column.
#pragma once

#include <span>
#include <string_view>

#include "lib/json/json.h"
#include "lib/util/filter_positions.h"

namespace util::query {

// A relation id key ("catalogId") and the relation (and column) it names ("catalog").
struct RelationKey {
  std::string_view key;
  std::string_view relation;
};

// What becomes of a relation id key whose value is neither a text nor an operator document.
enum class PlainValue {
  kStays,           // it stays under its key
  kEmptiedAtTop,    // at the top of the filter the relation gets the empty text instead
};

// Every key at the four places that contains one of the texts joins the projection (1).
void ProjectRelationFields(const json::object& filter, std::span<const std::string_view> texts,
                           json::object& projection);

// At the four places: each key of `keys` adds "<relation>.id" and "<relation>.name" to the
// projection, and a text or an operator document under it moves to the relation's column.
// A top-level "$and" or "$or" that is not a list is refused, or passed unvisited with
// NonList::kPassed.
void MoveRelationIds(json::object& filter, std::span<const RelationKey> keys, json::object& projection,
                     PlainValue plain = PlainValue::kStays, NonList non_list = NonList::kRefused);

}  // namespace util::query
