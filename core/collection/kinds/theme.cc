// Themes: the named looks of the front end, on the shared record type.
#include "core/collection/kinds/description.h"
#include "lib/entity/kinds.h"

namespace collection {

const Description& Themes() {
  static const Description d{"/theme", "/theme/:id", entity::ThemeSchema, Variant::kShared, PatchForm::kMerged,
                             TokenRule::kWrites, CheckNamed, {"id", "name"}};
  return d;
}

}  // namespace collection
