// The platform operations over a platform client they keep alive, for the modules that
// hand them to their domains.
#pragma once

#include <memory>

#include "platform/ops/operations.h"

namespace platform::client {
class Client;
}

namespace platform::ops {

// Null for a null client.
std::shared_ptr<const Operations> HeldOperations(std::shared_ptr<client::Client> client);

}  // namespace platform::ops
