// The check of a caller's query option against the model's record layout, before anything
// is read: condition and sort keys name a column, a path inside an object or list column,
// or a key the reads rewrite (a relation's id key, "creatorId", "modifyUserId", "focus");
// operators are the condition translator's and the condition passes its strict check;
// sorts are 1 or -1; "limit" and "skip" are whole numbers of at least 0; groups name a
// column or its date text of a known format; aggregates are the storage's operators over a
// column, or the realtime operators over a "$param-" point. Anything else is 400 naming
// the key, so no unchecked name reaches a statement and no read widens a table.
#pragma once

#include "core/record/query/logic_impl.h"
#include "lib/db/dialect.h"
#include "lib/db/query_option.h"
#include "lib/entity/table.h"

namespace record::query::logic {

void CheckQuery(const db::QueryOption& q, const entity::TableDesc& layout, const ModelFields& fields,
                db::Dialect dialect);

// The realtime operators of "$param-" aggregates.
bool IsRealtimeOperator(std::string_view op);

}  // namespace record::query::logic
