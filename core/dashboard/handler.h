// The HTTP side of dashboards: request to dashboard logic call to answer.
#pragma once

#include <memory>

#include "core/dashboard/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace dashboard::handler {

class Dashboard {
 public:
  Dashboard(std::shared_ptr<const logic::Dashboards> dashboards, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Copy(http::Context& c) const;
  // Packages: GET "export/:id" answers the zip package; the imports answer the document.
  void Export(http::Context& c) const;
  void OfflineImport(http::Context& c) const;
  void OnlineImport(http::Context& c) const;

 private:
  // The token's user bound to the request's project, its address and request type.
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<const logic::Dashboards> dashboards_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace dashboard::handler
