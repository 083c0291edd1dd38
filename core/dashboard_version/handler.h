// The HTTP side of dashboard versions: request to version logic call to answer.
#pragma once

#include <memory>

#include "core/dashboard_version/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace dashboard_version::handler {

class Version {
 public:
  Version(std::shared_ptr<const logic::Versions> versions, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Versions> versions_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace dashboard_version::handler
