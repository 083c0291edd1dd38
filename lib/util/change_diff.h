// The old values, or the changed entries, of a record for operation logs and change
// messages.
#pragma once

#include "lib/json/json.h"

namespace util::change {

// For each key of ops_content that old_data holds, the old value (null included).
// Throws when old_data, then when ops_content, is not a document.
json::object GenerateTotalMatchOldData(const json::value& old_data, const json::value& ops_content);

// The entries of ops_content that are missing from old_data, of another kind there, or
// unequal; an integer and a float are of different kinds. Empty means nothing changed.
json::object GenerateTotalMatchOldDataMap(const json::value& old_data, const json::value& ops_content);

}  // namespace util::change

// The core's own text form of a scalar: floats in exponent form (1.5E+00, 1E+02, 1E-03),
// everything else as the loose-value text (util::loose::InterfaceTypeToString).
namespace util::scientific {

std::string InterfaceTypeToString(const json::value& t);

}  // namespace util::scientific
