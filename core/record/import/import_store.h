// The import's reads of rows by their values: the related records a sheet names and the
// records a row updates by matching fields (a reader of the models' record tables and of
// the tables relations point at).
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace record::import::store {

// The text ids of the rows of `table` the filter matches, in row order.
std::vector<std::string> MatchingIds(const ctx::Context& c, const std::string& project, db::Client& db,
                                     const std::string& table, json::object filter);

}  // namespace record::import::store
