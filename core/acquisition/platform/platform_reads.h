// The reads other platform services answer, over the platform client's remote operations.
#pragma once

#include <memory>

#include "core/acquisition/logic.h"

namespace platform::ops {
class Operations;
}

namespace acquisition::logic {

// `owner` keeps alive what the operations' services live in (the platform client).
std::shared_ptr<PlatformReads> NewPlatformReads(const platform::ops::Operations& operations,
                                                std::shared_ptr<const void> owner);

}  // namespace acquisition::logic
