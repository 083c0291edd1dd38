// The media library's layout from the service's settings (FileServer, MediaLibraryPath,
// SystemDefaultMediaLibrary, SystemDefaultMediaLibraryMod, UserFilesPath).
#pragma once

#include "core/media_library/face/paths.h"

namespace app {
class Graph;
}

namespace media_library {

paths::Layout LayoutOf(const app::Graph& graph);

}  // namespace media_library
