// The HTTP side of the records under "/core/apipermission": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include <memory>

#include "core/api_permission/logic_impl.h"
#include "lib/http/handlers.h"

namespace api_permission::handler {

class APIPermission {
 public:
  explicit APIPermission(std::shared_ptr<const logic::APIPermission> records);

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  std::shared_ptr<const logic::APIPermission> records_;
};

}  // namespace api_permission::handler
