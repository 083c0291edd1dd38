// The HTTP side of the records under "/core/safezone": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include <memory>

#include "core/safezone/logic_impl.h"
#include "lib/http/handlers.h"

namespace safezone::handler {

class SafeZone {
 public:
  explicit SafeZone(std::shared_ptr<const logic::SafeZone> records);

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  std::shared_ptr<const logic::SafeZone> records_;
};

}  // namespace safezone::handler
