// A row read without a layout (a grouping's keys and aggregates) as a document.
#pragma once

#include <boost/json/object.hpp>

#include "lib/entity/row.h"

namespace entity {

// Texts, booleans and numbers as the storage gave them; anything else null.
boost::json::object PlainRowToJson(const Row& row);

}  // namespace entity
