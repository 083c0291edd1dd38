/*
 * Lists the table names of the stored kinds, once each and in declared order, and forms archive
 * names, such as "rule_archive" from "rule".
 */
#include <algorithm>

#include "lib/entity/kinds.h"

namespace entity {

const std::vector<std::string_view>& FixedTableNames() {
  static const std::vector<std::string_view> names = [] {
#define ENTITY_KIND_REF(name) name,
    const SchemaRef kinds[] = {ENTITY_STORED_KINDS(ENTITY_KIND_REF)};
#undef ENTITY_KIND_REF
    std::vector<std::string_view> out;
    for (SchemaRef kind : kinds) {
      std::string_view name = kind().TableName();
      // Kinds can share a table, as both department forms use "dept".
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
  }();
  return names;
}

std::string ArchiveTableName(std::string_view table) { return std::string(table) + "_archive"; }

}  // namespace entity
