// Resource types: an id and a unique name, as styles; the list's projection is the record.
#include "core/collection/kinds/description.h"
#include "lib/entity/kinds.h"

namespace collection {

const Description& ResourceTypes() {
  static const Description d{"/resourceType", "/resourceType/:id", entity::ResourceTypeSchema, Variant::kOwn,
                             PatchForm::kStraight, TokenRule::kWrites, CheckNamed, {"id", "name"}};
  return d;
}

}  // namespace collection
