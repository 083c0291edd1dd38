// The settings reads other domains call: the deployment's dependency document, which
// the stores of relations to deployed services read. The settings module offers it.
#pragma once

#include <memory>

#include "lib/json/json.h"

namespace setting::store {

// The deployment's dependency document (its "server" list names the deployed platform
// services), fetched from the operations service at start and replaced every 60 seconds.
class Dependency {
 public:
  virtual ~Dependency() = default;
  // The current document, shared and never changed; null before the first fetch.
  virtual std::shared_ptr<const json::object> Get() const = 0;
};

}  // namespace setting::store
