// The download of a package that an online import names, as the component packages take
// it: one place bounds the address, the redirects, the time and the size.
#pragma once

#include "core/dashboard/package/package_fetch.h"  // IWYU pragma: export
