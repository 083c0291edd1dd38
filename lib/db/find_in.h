// The read of the rows whose column holds one of a list of values, for the link tables and
// the related rows of a page: one statement for the whole list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace entity {
struct TableDesc;
}

namespace db {

class Client;

// The rows of `table` whose `column` is one of `values`, in the order of their "id"; none
// for an empty list, without a read. An empty projection reads every column.
std::vector<entity::Row> FindIn(Client& db, const ctx::Context& c, std::string_view project, std::string_view table,
                                const entity::TableDesc& type, std::string_view column,
                                const std::vector<std::string>& values, json::object projection = {});

}  // namespace db
