// The rows a page reaches through a link table ("user_role", "user_dept"): one read of the
// links of every row of the page and one read of the rows they name, attached to each
// row in link order.
#pragma once

#include <cstdint>
#include <functional>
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

struct LinkedRows {
  // The link table, the column naming the page's row and the one naming the linked row.
  std::string_view link_table;
  const entity::TableDesc* link_type = nullptr;
  std::string_view owner_column;
  std::string_view target_column;
  // The linked rows' table and the projection of their read (empty: every column).
  std::string_view target_table;
  const entity::TableDesc* target_type = nullptr;
  json::object projection;
  // Applied to each linked row before it is attached (to drop what must not be shown).
  std::function<void(entity::Row&)> shape;
  // The codes of the 400 answers that wrap a failed link read and a failed target read.
  int64_t link_failure = 0;
  int64_t target_failure = 0;
};

// Sets related[relation] of each row with links to its linked rows, in link order; ids
// that name no row are left out. Rows are matched by their "id".
void AttachLinked(Client& db, const ctx::Context& c, std::string_view project, std::vector<entity::Row>& rows,
                  std::string_view relation, LinkedRows form);

}  // namespace db
