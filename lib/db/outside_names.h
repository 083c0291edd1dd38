// The names a query option from outside the service may use. Secret columns (stored
// passwords and their history, application and client secrets, access secrets) cannot be
// named in a condition, a sort, a projection, a distinct list or a grouping, so no row
// count or order tells anything about them; and no name may hold a control character,
// which would cut or change the statement text.
#pragma once

#include <string_view>

#include "lib/db/query_option.h"

namespace db {

// Whether a column or a dotted path's segment is a secret: the entities' one rule
// (entity::IsSecretName), which also ignores case as SQLite and MySQL match identifiers.
bool IsSecretName(std::string_view name);

// Throws a 400 response error for a name of the option that is a secret or holds a
// control character.
void CheckOutsideNames(const QueryOption& q);

}  // namespace db
