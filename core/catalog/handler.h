// The HTTP side of catalogs: the two reads take no token; the writes test the caller's.
#pragma once

#include <memory>

#include "core/catalog/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace catalog::handler {

class Catalog {
 public:
  Catalog(std::shared_ptr<const logic::Catalogs> catalogs, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Catalogs> catalogs_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace catalog::handler
