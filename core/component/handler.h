// The HTTP side of components: every route takes the caller's token. The package routes
// answer 501 until the media library they read and write is served.
#pragma once

#include <memory>

#include "core/component/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace component::handler {

class Component {
 public:
  Component(std::shared_ptr<const logic::Components> components, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  // Export, save and the two imports of component packages.
  void Package(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Components> components_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace component::handler
