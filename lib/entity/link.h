// Link tables (many-to-many links, parent links, per-user flags): an auto-increment
// unsigned id and text id columns that together form one unique index named "ix_...".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/entity/schema.h"

namespace entity {

struct LinkColumn {
  std::string name;
  std::string comment;
  int size = 0;
};

// `more` adds the link's other (nullable) columns; `id_key` is the JSON key of the id.
Schema BuildLink(std::string table, std::string camel, std::vector<LinkColumn> columns, std::string index,
                 const std::function<void(Schema&)>& more = nullptr, std::string id_key = "ID");

}  // namespace entity
