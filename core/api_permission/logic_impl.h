// The six operations of the refused-call records on the logic kit: writes converted by the
// record type (a "time" text read in the local zone), a change of an id no record has
// refused, and the list's "userId" and "time" rewrites with the related users' projection.
#pragma once

#include <memory>

#include "core/api_permission/logic.h"
#include "core/api_permission/store.h"

namespace api_permission::logic {

// The list option as the store reads it: filter keys naming "user." join the projection;
// the top-level "time" operands read as local times; "userId" at the filter's four places
// projects the user's id and name and, as a text or an operator document, becomes a
// condition on the column "user".
void PrepareOption(db::QueryOption& option);

class APIPermission : public Records {
 public:
  explicit APIPermission(std::shared_ptr<const store::APIPermission> store);
};

}  // namespace api_permission::logic
