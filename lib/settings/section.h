// What every settings section shares.
//
// A section is a struct in namespace `settings`, declared in the `settings.h` beside the
// library that reads it (lib/db/settings.h, lib/mq/settings.h, ...), that lists its keys
// once in a `Fields(v)` member: `v(key, member)` for an ordinary value, `v.Secret(key,
// member)` for a password, key or token (masked wherever settings are printed). The
// configuration decoder, the JSON printer and the load-line printer (lib/config) all walk
// these lists, so adding a key is one line in its section. The service's settings record
// (core/frame/config/service_settings.h) composes the sections; a library includes only its
// own, so a change to one section rebuilds only that library and its users.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace settings {

using Duration = std::chrono::nanoseconds;
using StringMap = std::map<std::string, std::string>;

}  // namespace settings
