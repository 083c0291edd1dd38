// The HTTP side of components: every route takes the caller's token. The package routes
// work over the media library; without one they answer 501.
#pragma once

#include <memory>

#include "core/component/logic_impl.h"
#include "core/component/package.h"
#include "core/dashboard/face/package_fetch.h"
#include "lib/http/handlers.h"
#include "lib/zip/limits.h"

namespace auth {
class Auther;
}

namespace component::handler {

class Component {
 public:
  // The limits of the packages a caller sends or names.
  struct PackageLimits {
    zipio::Limits zip;
    dashboard::packages::FetchLimits fetch;
  };
  Component(std::shared_ptr<const logic::Components> components, std::shared_ptr<const auth::Auther> tokens,
            std::shared_ptr<const logic::Packages> packages = nullptr, PackageLimits limits = {});

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  // Component packages.
  void Export(http::Context& c) const;
  void Save(http::Context& c) const;
  void OfflineImport(http::Context& c) const;
  void OnlineImport(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Components> components_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::shared_ptr<const logic::Packages> packages_;
  PackageLimits limits_;

  const logic::Packages& PackagesOrRefuse() const;
};

}  // namespace component::handler
