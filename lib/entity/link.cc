/*
 * Builds a link table's schema in a fixed order: id, text columns, the caller's extra columns, the
 * unique index, and Finish last.
 */
#include "lib/entity/link.h"

namespace entity {

Schema BuildLink(std::string table, std::string camel, std::vector<LinkColumn> columns, std::string index,
                 const std::function<void(Schema&)>& more, std::string id_key) {
  Schema s(std::move(table), std::move(camel));
  s.LinkId(std::move(id_key));
  for (auto& c : columns) s.LinkText(c.name, c.comment).Size(c.size);
  if (more) more(s);
  s.LinkUnique(std::move(index));
  s.Finish();
  return s;
}

}  // namespace entity
