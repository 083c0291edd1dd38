// A column changing kind with its values: read, converted, written into a scratch column
// of the new kind that then takes the column's place. Where DDL is transactional it is one
// commit, so a failure leaves the column as it was.
#include <set>
#include <string>

#include "lib/db/client_impl.h"
#include "lib/db/column_kind.h"
#include "lib/db/ddl.h"
#include "lib/db/values.h"

namespace db::detail {

namespace kind_change_detail {

// Field names never begin with "_", so the scratch column meets none of them.
constexpr std::string_view kScratchColumn = "_kind_change";

std::set<std::string> StoredColumnNames(Executor& e, const Sql& q) {
  std::set<std::string> out;
  for (const auto& row : e.Query(q)) {
    if (row.values.empty()) continue;
    if (const auto* s = std::get_if<std::string>(&row.values.begin()->second)) out.insert(*s);
  }
  return out;
}

const entity::Column& KeyOfStored(const entity::TableDesc& stored) {
  for (const auto& c : stored.columns) {
    if (c.primary_key) return c;
  }
  throw std::invalid_argument("table " + stored.name + " has no key column");
}

}  // namespace kind_change_detail

using namespace kind_change_detail;

ClientImpl::ConvertedColumn ClientImpl::ReadConverted(Executor& e, std::string_view db_name, std::string_view table,
                                                      const entity::TableDesc& stored, const entity::Column& to) {
  ConvertedColumn out;
  if (!TableExists(e, db_name, table)) return out;
  if (!StoredColumnNames(e, rules_.ColumnNamesSql(db_name, table)).contains(to.name)) return out;
  const entity::Column* from = stored.FindColumn(to.name);
  if (from == nullptr) throw std::invalid_argument("column " + to.name + " is not in the stored description");
  out.present = true;
  const entity::Column& key = KeyOfStored(stored);
  // The values typed by the column's present kind, as every read types them.
  entity::TableDesc read;
  read.columns = {key, *from};
  const std::vector<entity::Row> rows =
      e.Query(Sql{"SELECT " + rules_.QuoteIdent(key.name) + "," + rules_.QuoteIdent(from->name) + " FROM " +
                      rules_.QuotedTable(db_name, table),
                  {}},
              &read);
  entity::TableDesc written;
  written.columns = {to};
  for (const auto& row : rows) {
    const std::optional<entity::Value> converted = ConvertToKind(row.Get(from->name), to.type);
    if (!converted) {
      ++out.lost;
    } else if (!entity::IsNull(*converted)) {
      out.values.emplace_back(row.Get(key.name),
                              values::Stored(rules_.binds_bytes_as_hex(), &written, to.name, *converted));
    }
  }
  return out;
}

int64_t ClientImpl::CountUnconvertible(std::string_view db_name, std::string_view table,
                                       const entity::TableDesc& stored, const entity::Column& to) {
  rules_.CheckProject(db_name);
  return AsDatabaseError([&] { return ReadConverted(exec(), db_name, table, stored, to).lost; });
}

void ClientImpl::ChangeColumnKind(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                                  const entity::Column& to) {
  rules_.CheckProject(db_name);
  const std::string quoted = rules_.QuotedTable(db_name, table);
  const std::string column = rules_.QuoteIdent(to.name);
  const std::string scratch = rules_.QuoteIdent(kScratchColumn);
  const auto change = [&](Executor& e) {
    const ConvertedColumn converted = ReadConverted(e, db_name, table, stored, to);
    if (!converted.present) return;
    if (converted.lost > 0) throw ValuesWouldBeLost(to.name, converted.lost);
    // A scratch column an interrupted change left behind (engines whose DDL commits at once).
    if (StoredColumnNames(e, rules_.ColumnNamesSql(db_name, table)).contains(std::string(kScratchColumn))) {
      e.Exec(Sql{"ALTER TABLE " + quoted + " DROP COLUMN " + scratch, {}});
    }
    entity::Column target = to;
    target.name = kScratchColumn;
    target.primary_key = target.auto_increment = target.not_null = false;
    e.Exec(AddColumnSql(dialect(), quoted, stored, target));
    const std::string update =
        "UPDATE " + quoted + " SET " + scratch + "=? WHERE " + rules_.QuoteIdent(KeyOfStored(stored).name) + "=?";
    for (const auto& [key, value] : converted.values) e.Exec(Sql{update, {value, key}});
    e.Exec(Sql{"ALTER TABLE " + quoted + " DROP COLUMN " + column, {}});
    e.Exec(Sql{"ALTER TABLE " + quoted + " RENAME COLUMN " + scratch + " TO " + column, {}});
  };
  OneCommit(change, [&] { AsDatabaseError([&] { change(exec()); }); });
}

}  // namespace db::detail
