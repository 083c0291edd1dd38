/*
 * Builds the symbol library's logic from the graph's "SVG" folder, media layout and "MediaArchive"
 * limits, and shares it with the handler that the module serves.
 */
#include "core/svg/module.h"

#include "core/media_library/face/layout.h"
#include "lib/auth/token_authority.h"
#include "lib/zip/limits.h"

namespace svg {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto svg = std::make_shared<logic::SVG>(graph.Section<std::string>("SVG"), media_library::LayoutOf(graph),
                                          graph.Section<zipio::Limits>("MediaArchive"));
  return std::make_shared<Module>(std::make_shared<handler::SVG>(svg, graph.token_authority));
}

}  // namespace svg
