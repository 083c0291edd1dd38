// Projects and tables: creating and dropping them, and the migrations that add what a
// record type names (columns and indexes, never a change of one; the one index dropped is
// a unique twin of the primary key that tables of before carry).
#include <set>
#include <string>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/client_impl.h"
#include "lib/db/ddl.h"
#include "lib/db/error_class.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace db::detail {

void ClientImpl::CreateDB(std::string_view db_name) {
  rules_.CheckProject(db_name);
  const std::optional<Sql> create = rules_.CreateProjectSql(db_name);
  if (!create) return;
  // Of two writers creating the project at once, the later one's IF NOT EXISTS can still
  // fail on the catalogue's unique name (PostgreSQL); it is done when the project exists.
  try {
    Exec(*create);
  } catch (const errors::ResponseError&) {
    const auto error = std::current_exception();
    bool exists = false;
    try {
      // Every engine whose projects are databases or schemas has the information schema.
      exists = QueryInt(rules_detail::SchemaProjectExists(db_name)) > 0;
    } catch (const errors::ResponseError&) {
    }
    if (!exists) std::rethrow_exception(error);
  }
}

void ClientImpl::DropDB(std::string_view db_name) {
  rules_.CheckProject(db_name);
  if (const std::optional<Sql> drop = rules_.DropProjectSql(db_name)) Exec(*drop);
}

bool ClientImpl::TableExists(Executor& e, std::string_view db_name, std::string_view table) {
  return e.QueryInt(rules_.TableExistsSql(db_name, table)) > 0;
}

namespace {

// The first column of each row of a query of names.
std::set<std::string> ReadNames(Executor& e, const Sql& q) {
  std::set<std::string> out;
  for (const auto& row : e.Query(q)) {
    if (!row.values.empty()) {
      if (auto* s = std::get_if<std::string>(&row.values.begin()->second)) out.insert(*s);
    }
  }
  return out;
}

// The name of the unique index a table of before kept beside its one-column primary key;
// empty for a key over several columns or none.
std::string KeyTwinIndex(const entity::TableDesc& type) {
  const entity::Column* key = nullptr;
  for (const auto& c : type.columns) {
    if (!c.primary_key) continue;
    if (key != nullptr) return {};
    key = &c;
  }
  return key == nullptr ? std::string() : "idx_" + type.name + "_" + key->name;
}

}  // namespace

void ClientImpl::OneCommit(const std::function<void(Executor&)>& in_one, const std::function<void()>& one_by_one) {
  if (tx_ == nullptr && rules_.transactional_ddl()) {
    try {
      std::unique_ptr<db::Transaction> tx = engine_->Begin();
      in_one(*tx);
      tx->Commit();
      return;
    } catch (const SqlError&) {
      // rolled back as tx was dropped
    }
  }
  one_by_one();
}

void ClientImpl::CreateNew(Executor& e, std::string_view db_name, std::string_view table,
                           const entity::TableDesc& type) {
  const std::string quoted = rules_.QuotedTable(db_name, table);
  e.Exec(CreateTableSql(dialect(), quoted, type, /*if_not_exists=*/false));
  for (const auto& i : type.indexes) e.Exec(CreateIndexSql(dialect(), db_name, quoted, i));
}

int64_t ClientImpl::RepeatedValues(Executor& e, const std::string& quoted_table, const entity::Index& index) {
  std::string columns, present;
  for (const auto& c : index.columns) {
    if (!columns.empty()) {
      columns += ", ";
      present += " AND ";
    }
    columns += rules_.QuoteIdent(c.name);
    present += rules_.QuoteIdent(c.name) + " IS NOT NULL";
    if (index.skips_empty) {
      present += " AND ";
      rules_.AppendHasValue(present, c.name);
    }
  }
  // Rows with a null in the index never collide in it.
  return e.QueryInt({"SELECT COUNT(*) FROM (SELECT 1 AS one FROM " + quoted_table + " WHERE " + present +
                     " GROUP BY " + columns + " HAVING COUNT(*) > 1) duplicates",
                     {}});
}

void ClientImpl::Migrate(Executor& e, std::string_view db_name, std::string_view table,
                         const entity::TableDesc& type, bool alone, bool create) {
  const Dialect d = dialect();
  const std::string quoted = rules_.QuotedTable(db_name, table);
  // Another writer may create the same table, column or index at the same moment: a
  // failed step is tolerated when what it made exists afterwards.
  auto tolerate = [&](const Sql& step, auto exists) {
    try {
      e.Exec(step);
    } catch (const SqlError&) {
      if (!exists()) throw;
    }
  };
  if (!TableExists(e, db_name, table)) {
    if (!create) return;
    if (alone) return CreateNew(e, db_name, table, type);
    tolerate(CreateTableSql(d, quoted, type), [&] { return TableExists(e, db_name, table); });
  }
  const auto columns = ReadNames(e, rules_.ColumnNamesSql(db_name, table));
  for (const auto& c : type.columns) {
    if (columns.count(c.name)) continue;
    tolerate(AddColumnSql(d, quoted, type, c),
             [&] { return ReadNames(e, rules_.ColumnNamesSql(db_name, table)).count(c.name) > 0; });
  }
  const auto indexes = ReadNames(e, rules_.IndexNamesSql(db_name, table));
  for (const auto& i : type.indexes) {
    if (indexes.count(i.name)) continue;
    const auto made = [&] { return ReadNames(e, rules_.IndexNamesSql(db_name, table)).count(i.name) > 0; };
    if (!i.unique) {
      tolerate(CreateIndexSql(d, db_name, quoted, i), made);
      continue;
    }
    // A unique index added to a table of before: rows that would break it stay as they
    // are, and so does a column kind that cannot take it (MySQL's long texts); the index
    // comes with a later migration once they allow it.
    if (const int64_t repeated = RepeatedValues(e, quoted, i); repeated > 0) {
      std::string columns;
      for (const auto& c : i.columns) columns += (columns.empty() ? "" : ",") + c.name;
      logger::Warnf("表 %s 的字段 %s 有 %d 个重复的值, 唯一索引 %s 未建立", rules_.TableName(db_name, table), columns,
                    repeated, i.name);
      continue;
    }
    try {
      tolerate(CreateIndexSql(d, db_name, quoted, i), made);
    } catch (const SqlError& refused) {
      if (alone) throw;  // a transaction: the caller runs the steps one by one next
      logger::Warnf("表 %s 的唯一索引 %s 未建立: %s", rules_.TableName(db_name, table), i.name, refused.what());
    }
  }
  // Tables of before carry a unique index on their one key column beside the key itself,
  // under the name a field's own index gets: each row paid one more index write for it.
  if (const std::string twin = KeyTwinIndex(type); !twin.empty() && indexes.count(twin) && !type.FindIndex(twin)) {
    tolerate(DropIndexSql(d, db_name, quoted, twin),
             [&] { return ReadNames(e, rules_.IndexNamesSql(db_name, table)).count(twin) == 0; });
  }
  if (type.owned_index_prefix.empty()) return;
  for (const auto& name : indexes) {
    if (name.rfind(type.owned_index_prefix, 0) != 0 || type.FindIndex(name) != nullptr) continue;
    tolerate(DropIndexSql(d, db_name, quoted, name),
             [&] { return ReadNames(e, rules_.IndexNamesSql(db_name, table)).count(name) == 0; });
  }
}

void ClientImpl::UpdateTable(const ctx::Context&, std::string_view db_name, std::string_view table,
                             const entity::TableDesc& type) {
  rules_.CheckProject(db_name);
  OneCommit([&](Executor& e) { Migrate(e, db_name, table, type, /*alone=*/true); },
            [&] { AsDatabaseError([&] { Migrate(exec(), db_name, table, type); }); });
}

void ClientImpl::WidenExistingTable(std::string_view db_name, std::string_view table, const entity::TableDesc& type) {
  rules_.CheckProject(db_name);
  // A step that fails as the table goes rolls the transaction back; the steps one by one
  // then find it gone.
  OneCommit([&](Executor& e) { Migrate(e, db_name, table, type, /*alone=*/true, /*create=*/false); },
            [&] { AsDatabaseError([&] { Migrate(exec(), db_name, table, type, /*alone=*/false, /*create=*/false); }); });
}

void ClientImpl::CreateTable(const ctx::Context&, std::string_view db_name, std::string_view table,
                             const entity::TableDesc& type) {
  rules_.CheckProject(db_name);
  OneCommit(
      [&](Executor& e) {
        if (!TableExists(e, db_name, table)) CreateNew(e, db_name, table, type);
      },
      [&] {
        try {
          if (TableExists(exec(), db_name, table)) return;
          Migrate(exec(), db_name, table, type);
        } catch (const SqlError&) {
          auto first = std::current_exception();
          if (CheckDBErr(first)) CreateDB(db_name);
          AsDatabaseError([&] { Migrate(exec(), db_name, table, type); });
        }
      });
}

std::vector<std::string> ClientImpl::ProjectsHolding(std::string_view table) {
  std::vector<std::string> projects;
  AsDatabaseError([&] {
    const std::set<std::string> names = ReadNames(exec(), rules_.ProjectsHoldingSql(table));
    projects.assign(names.begin(), names.end());
  });
  return projects;
}

std::vector<std::string> ClientImpl::TableNames(std::string_view db_name) {
  rules_.CheckProject(db_name);
  std::vector<std::string> tables;
  AsDatabaseError([&] {
    const std::set<std::string> names = ReadNames(exec(), rules_.TableNamesSql(db_name));
    tables.assign(names.begin(), names.end());
  });
  return tables;
}

void ClientImpl::CreateTables(const ctx::Context& c, std::string_view db_name, std::span<const TableSpec> tables) {
  rules_.CheckProject(db_name);
  OneCommit(
      [&](Executor& e) {
        // One read of what exists; a table the list names twice is made once.
        std::set<std::string> existing = ReadNames(e, rules_.TableNamesSql(db_name));
        for (const TableSpec& t : tables) {
          if (existing.insert(std::string(t.name)).second) CreateNew(e, db_name, t.name, *t.type);
        }
      },
      [&] {
        for (const TableSpec& t : tables) CreateTable(c, db_name, t.name, *t.type);
      });
}

void ClientImpl::DropTable(std::string_view db_name, std::string_view table) {
  const Sql drop = rules_.DropTableSql(Table(db_name, table));
  const Rules::ForeignKeySwitch checks = rules_.ForeignKeyChecks();
  if (checks.off.empty()) {
    exec().Exec(drop);
    return;
  }
  // Foreign keys are switched off on the one connection that drops.
  std::unique_ptr<Executor> held = tx_ ? nullptr : engine_->Hold();
  Executor& e = tx_ ? *tx_ : *held;
  e.Exec(Sql{std::string(checks.off), {}});
  try {
    e.Exec(drop);
  } catch (...) {
    e.Exec(Sql{std::string(checks.on), {}});
    throw;
  }
  e.Exec(Sql{std::string(checks.on), {}});
}

void ClientImpl::DropColumn(std::string_view db_name, std::string_view table, std::string_view field) {
  exec().Exec(Sql{"ALTER TABLE " + Table(db_name, table) + " DROP COLUMN " + rules_.QuoteIdent(field), {}});
}

}  // namespace db::detail
