// Configuration trees: Boost.JSON objects of maps, lists and scalar values. Keys match
// without regard to ASCII letter case everywhere: merging, lookup and decoding.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string_view>
#include <vector>

namespace config {

using Tree = boost::json::object;

bool KeyEquals(std::string_view a, std::string_view b);

// The member of `node` whose key equals `key` ignoring case; null when there is none.
const boost::json::value* FindKey(const Tree& node, std::string_view key);

// Merges `src` into `dst`: maps are merged key by key (recursively), any other value of
// `src` replaces the one in `dst`. A key already in `dst` keeps its spelling.
void MergeInto(Tree& dst, const Tree& src);

// Merges `src` into `dst` without letting a value that is not a map replace a map of
// `dst` (that key is skipped); maps merge key by key, keys new to `dst` are stored in
// lower case. The platform settings document is merged into the store this way.
void MergeKeepingMaps(Tree& dst, const Tree& src);

// A copy with every key of every map in lower case (keys that then coincide merge).
Tree LowerCased(const Tree& tree);

// Sets the value at the nested key path, making maps on the way (a non-map in the way
// is replaced by a map).
void SetPath(Tree& root, const std::vector<std::string_view>& path, boost::json::value value);

// Splits `text` at every `separator`.
std::vector<std::string_view> SplitAll(std::string_view text, char separator);

}  // namespace config
