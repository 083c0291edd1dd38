// Safe zones as other domains use them: the default set that a project starts with, which
// registration writes and the first list read of an empty table seeds.
#pragma once

#include <vector>

#include "lib/entity/row.h"

namespace safezone::logic {

// The 256 default zones in order: zone i has a new object id, "num" i and the name "A" to
// "Z" for i up to 26, else the decimal text of i.
std::vector<entity::Row> DefaultZones();

}  // namespace safezone::logic
