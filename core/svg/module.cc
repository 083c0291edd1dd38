#include "core/svg/module.h"

#include "core/frame/config/config.h"
#include "core/media_library/face/layout.h"
#include "lib/auth/token_authority.h"

namespace svg {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const app::config::Config& settings = graph.settings();
  auto svg = std::make_shared<logic::SVG>(settings.svg, media_library::LayoutOf(settings), settings.media_archive);
  return std::make_shared<Module>(std::make_shared<handler::SVG>(svg, graph.token_authority));
}

}  // namespace svg
