// The media library's logic object as the component packages take it: the listing of the
// files a caller sees and the file services (GetFile, CopyFileInto, SaveFile), each path
// passing the one resolver.
#pragma once

#include "core/media_library/library.h"  // IWYU pragma: export
