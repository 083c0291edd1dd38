// The filter and projection of a record read rewritten so that storage can answer them: a
// condition on a relation's id ("nodeId", "creatorId") becomes one on the relation field,
// and what a condition or the projection names of a relation makes its shown fields read.
#pragma once

#include "core/record/query/logic_impl.h"
#include "lib/json/json.h"

namespace record::query::logic {

// The shown fields of the relations the projection names (the filter may be empty).
void ProjectShownFields(json::object& projection, const ModelFields& fields);

// The filter's relation keys projected, and the relation id, "creatorId" and
// "modifyUserId" keys moved onto their fields. The edit-flag read rewrites its permission
// filter with `shown_fields` false: no shown fields of relations enter its projection.
void RewriteFilter(json::object& filter, json::object& projection, const ModelFields& fields, bool shown_fields);

}  // namespace record::query::logic
