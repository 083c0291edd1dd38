// The SVG library over HTTP: reads public, uploads and deletes by a user of the project.
#pragma once

#include <memory>

#include "core/svg/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace svg::handler {

class SVG {
 public:
  SVG(std::shared_ptr<const logic::SVG> svg, std::shared_ptr<const auth::Auther> tokens);
  void Category(http::Context& c) const;
  void CategoryFiles(http::Context& c) const;
  void CategoryProject(http::Context& c) const;
  void CategoryProjectFiles(http::Context& c) const;
  void Upload(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  std::shared_ptr<const logic::SVG> svg_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace svg::handler
