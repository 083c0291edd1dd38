// Script settings: named scripts, as themes.
#include "core/collection/kinds/description.h"
#include "lib/entity/kinds.h"

namespace collection {

const Description& ScriptSettings() {
  static const Description d{"/scriptSetting", "/scriptSetting/:id", entity::ScriptSettingSchema, Variant::kShared,
                             PatchForm::kMerged, TokenRule::kWrites, CheckNamed, {"id", "name"}};
  return d;
}

}  // namespace collection
