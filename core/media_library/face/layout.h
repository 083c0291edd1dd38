// The media library's layout from the service's settings (FileServer, MediaLibraryPath,
// SystemDefaultMediaLibrary, SystemDefaultMediaLibraryMod, UserFilesPath).
#pragma once

#include "core/media_library/face/paths.h"

namespace frame {
class Graph;
}

namespace media_library {

paths::Layout LayoutOf(const frame::Graph& graph);

}  // namespace media_library
