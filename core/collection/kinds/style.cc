// Styles: named display settings, on the collection's own record type; a PATCH body is
// read as it stands.
#include "core/collection/kinds/description.h"
#include "lib/entity/kinds.h"

namespace collection {

const Description& Styles() {
  static const Description d{"/style", "/style/:id", entity::StyleSchema, Variant::kOwn, PatchForm::kStraight,
                             TokenRule::kWrites, CheckNamed, {"id", "name"}};
  return d;
}

}  // namespace collection
