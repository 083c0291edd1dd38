// The routes of the record writes. The edit scope and the add permission are the logic's.
#include "core/record/write/module.h"

namespace record::write {

const app::RouteTable<handler::TableData>& Routes() {
  using enum app::Access;
  static const app::RouteTable<handler::TableData> table = {
      {"POST", "/t/:table/d", &handler::TableData::Create, kUser},
      {"PATCH", "/t/:table/d/*id", &handler::TableData::Patch, kUser},
  };
  return table;
}

}  // namespace record::write
