/*
 * Bundles the operations with the client whose services they use, so one shared pointer keeps both
 * alive.
 */
#include "platform/ops/held.h"

#include "platform/client/client.h"

namespace platform::ops {

std::shared_ptr<const Operations> HeldOperations(std::shared_ptr<client::Client> client) {
  if (!client) return nullptr;
  struct Held {
    std::shared_ptr<client::Client> client;
    Operations ops;
  };
  auto held = std::make_shared<Held>(Held{client, Operations(client->services())});
  // Aliasing constructor: the pointer shows ops but shares ownership of the whole Held.
  return std::shared_ptr<const Operations>(held, &held->ops);
}

}  // namespace platform::ops
