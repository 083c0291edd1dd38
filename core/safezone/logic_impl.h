// The six operations of safe zones on the logic kit: the id and name checks of the writes, a
// write of an id no zone has refused, and the default set seeded by the first list read of
// an empty table.
#pragma once

#include <memory>

#include "core/kit/record_logic.h"
#include "core/safezone/logic.h"
#include "core/safezone/store.h"

namespace safezone::logic {

using Page = kit::RecordPage;

class SafeZone : public kit::RecordLogic {
 public:
  explicit SafeZone(std::shared_ptr<const store::SafeZone> store);
};

}  // namespace safezone::logic
