// The small device table that the engine tests read and write, with six rows.
#pragma once

#include <string>
#include <vector>

#include "lib/db/client.h"
#include "lib/util/time_value.h"

namespace db::testing {

// Column positions matter: the healing tests build a narrower table by erasing positions 7
// (enabled) and 4 (kind), so a new or moved column must leave those two in place.
inline const entity::TableDesc& DeviceTable() {
  using entity::ColumnType;
  static const entity::TableDesc desc = [] {
    entity::TableDesc d;
    d.name = "device";
    d.columns = {
        {.name = "id", .type = ColumnType::kText, .size = 64, .primary_key = true},
        {.name = "name", .type = ColumnType::kText, .size = 64},
        {.name = "status", .type = ColumnType::kInt64},
        {.name = "score", .type = ColumnType::kDouble},
        {.name = "kind", .type = ColumnType::kText, .size = 32},
        {.name = "setting", .type = ColumnType::kJson},
        {.name = "createTime", .type = ColumnType::kTime},
        {.name = "enabled", .type = ColumnType::kBool},
    };
    d.indexes = {{.name = "ix_device_kind", .columns = {{.name = "kind"}}}};
    return d;
  }();
  return desc;
}

// The parts below the minute are 0 and the zone is the machine's own, so the same arguments name
// different instants in different zones.
inline entity::Time LocalTime(int y, int mo, int d, int h, int mi) {
  return entity::Time::Date(y, mo, d, h, mi, 0, 0, util::timex::Zone::Local());
}

// score, kind and setting are taken as entity::Value so that a caller can pass {} for a row
// without one; the column is still set in the record.
inline Record Device(std::string id, std::string name, int64_t status, entity::Value score, entity::Value kind,
                     entity::Value setting, entity::Time created, bool enabled) {
  Record r;
  r.type = &DeviceTable();
  r.row.Set("id", std::move(id));
  r.row.Set("name", std::move(name));
  r.row.Set("status", status);
  r.row.Set("score", std::move(score));
  r.row.Set("kind", std::move(kind));
  r.row.Set("setting", std::move(setting));
  r.row.Set("createTime", created);
  r.row.Set("enabled", enabled);
  return r;
}

// The values are spread so that a filter picks part of the rows: status runs 1, 1, 2, 2, 3, 3,
// port 80 fits d1, d3 and d6, and d4 has neither score nor setting. "^caret" and "delta_x" hold
// characters special to regular expressions and LIKE.
inline std::vector<Record> DeviceRows() {
  using S = std::string;
  return {
      Device("d1", "alpha", 1, 1.5, S("a"), S(R"({"ip":"10.0.0.1","port":80,"on":true})"), LocalTime(2024, 1, 1, 8, 0), true),
      Device("d2", "beta", 1, 2.5, S("a"), S(R"({"ip":"10.0.0.2","port":81,"on":false})"), LocalTime(2024, 1, 2, 9, 0), false),
      Device("d3", "gamma", 2, 3.5, S("b"), S(R"({"ip":"10.0.0.3","port":80,"on":true})"), LocalTime(2024, 1, 3, 10, 0), true),
      Device("d4", "^caret", 2, {}, S("b"), {}, LocalTime(2024, 2, 1, 11, 0), false),
      Device("d5", "delta_x", 3, 5.0, {}, S(R"({"ip":"10.0.0.5","port":82,"on":false})"), LocalTime(2024, 2, 15, 12, 0), true),
      Device("d6", "epsilon", 3, 6.5, S("c"), S(R"({"ip":"10.0.0.6","port":80,"on":true})"), LocalTime(2024, 3, 1, 13, 30), true),
  };
}

// Creates the device table in the project and writes the six rows.
inline void LoadDevices(Client& client, const std::string& project) {
  // Save creates a missing project database and table, so neither has to exist beforehand.
  auto rows = DeviceRows();
  client.Save(ctx::Context(), project, "device", &rows);
}

}  // namespace db::testing
