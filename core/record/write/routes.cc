// The routes of the record writes. The edit scope and the add permission are the logic's;
// fixed segments ("many", "drop", "checkAdd") win over ":id".
#include "core/record/write/module.h"

namespace record::write {

const app::RouteTable<handler::TableData>& Routes() {
  using enum app::Access;
  static const app::RouteTable<handler::TableData> table = {
      {"GET", "/t/:table/d/checkAdd", &handler::TableData::CheckAdd, kUser},
      {"POST", "/t/:table/d", &handler::TableData::Create, kUser},
      {"POST", "/t/:table/d/many", &handler::TableData::SaveMany, kUser},
      {"PUT", "/t/:table/d/:id", &handler::TableData::Replace, kUser},
      {"DELETE", "/t/:table/d/:id", &handler::TableData::Delete, kUser},
      {"DELETE", "/t/:table/d/many", &handler::TableData::DeleteMany, kUser},
      {"DELETE", "/t/:table/d/drop", &handler::TableData::Drop, kUser},
      {"PATCH", "/t/:table/d/*id", &handler::TableData::Patch, kUser},
  };
  return table;
}

}  // namespace record::write
