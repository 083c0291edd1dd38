// The media library's layout from the service's settings record.
#pragma once

#include "core/media_library/paths/paths.h"

namespace app::config {
struct Config;
}

namespace media_library {

paths::Layout LayoutOf(const app::config::Config& settings);

}  // namespace media_library
