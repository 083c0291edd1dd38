// Localisation of error answers from the YAML message files of the locale folder.
#pragma once

#include <string>

#include "lib/http/handlers.h"

namespace http {

// Loads the message files once (throws when the folder or a file is bad) and gives every
// request the localiser of its language: "lang", else "x-request-locale", else the best
// match of "Accept-Language"; an unknown language gets Chinese.
HandlerFunc LocalizeMiddleware(const std::string& locale_dir);

}  // namespace http
