// The service's entry in the etcd registry: the running instance (id made once with the
// application) and the extra entries of the configured Endpoints, registered once both
// servers listen and taken back when the application stops.
#pragma once

#include <memory>
#include <vector>

#include "lib/http/app.h"

namespace etcd {
class Client;
}
namespace settings {
struct App;
}

namespace app {

std::shared_ptr<http::Registrar> NewServiceRegistration(std::shared_ptr<etcd::Client> client,
                                                        const settings::App& settings);

}  // namespace app
