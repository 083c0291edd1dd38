// Redis key forms of the caches: the parts joined with ":". Other platform services read
// these hashes, so the forms stay exactly as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace cache {

// The parts joined with ":".
std::string GetKey(std::initializer_list<std::string_view> parts);

// A record id as the keys carry it: text unchanged, numbers in decimal, booleans
// "true"/"false", anything else the empty text (so 12 and "12" name the same record).
std::string IdText(const json::value& id);

}  // namespace cache
