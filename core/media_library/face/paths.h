// The media library's layout and path resolver as the other domains take it: the
// category media, the SVG library and the dashboard packages decide a project's folder
// and refuse a bad path or project id in this one place.
#pragma once

#include "core/media_library/paths/paths.h"  // IWYU pragma: export
