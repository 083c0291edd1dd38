// The SM2 decryption as one entry of the start order ("SM2解密"): the key pair made once
// from the settings `Crypto` and the two routes under "/core/crypto". A configured public
// key that does not belong to the private key stops start-up.
#pragma once

#include <memory>

#include "core/crypto/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"

namespace crypto {

const frame::RouteTable<handler::Crypto>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace crypto
