// The file server as the other domains write through it: staged writes renamed into
// place, beneath a base that no link leads out of.
#pragma once

#include "core/media_library/files/file_server.h"  // IWYU pragma: export
