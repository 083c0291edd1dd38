// The data access of backups: the rows of "backup", "task_manager" and "backup_cycle" by
// their record kinds, and the part tables a backup reads in one snapshot and a restore
// writes in one transaction. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/frame/backup/parts.h"
#include "core/router/record_table.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}
namespace entity {
class Schema;
}

namespace backup::store {

using Found = router::RecordPage;

// The rows of one record kind, as documents, on the store kit.
class Records : public router::RecordTable {
 public:
  Records(std::shared_ptr<db::Client> db, const entity::Schema& kind) : RecordTable(std::move(db), kind) {}

  using RecordTable::Query;
  // Query with `always` projected beside "id".
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
              const std::vector<std::string>& always) const {
    for (const auto& key : always) option.project[key] = 1;
    return RecordTable::Query(c, project, std::move(option));
  }
};

// A page of rows of one table, in the order of its key.
using PageSink = std::function<void(const Table& table, std::vector<entity::Row>& rows)>;

// How a restore writes the rows of a part: 1 creates what the project lacks, 2 replaces
// what it has and creates the rest, 3 deletes the part's rows first.
enum class Rule { kCreateMissing = 1, kReplace = 2, kDeleteFirst = 3 };

// The writes of a restore inside its transaction.
class RestoreWriter {
 public:
  RestoreWriter(db::SimpleClient& tx, const ctx::Context& c, std::string project)
      : tx_(tx), c_(c), project_(std::move(project)) {}
  // Deletes every row of the table (rule 3, once before its pages); with `only`, a filter,
  // only the rows it selects.
  void Clear(const Table& table, const json::object& only = {});
  void Write(const Table& table, Rule rule, std::vector<entity::Row> rows);
  // The stored rows the filter selects, as the transaction sees them.
  std::vector<entity::Row> Read(const Table& table, json::object filter);
  // The restore job's mark on its own record, written with the rows: the record's `path`
  // the folder restored from. Once it commits, the restore stands and its trees go in.
  void Mark(const std::string& job, const std::string& folder);

 private:
  db::SimpleClient& tx_;
  const ctx::Context& c_;
  std::string project_;
};

class Tables {
 public:
  explicit Tables(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // Reads every table of `parts` inside one read-only snapshot, in pages of `page` rows
  // handed to `sink` as they are read; `between` runs before each page (the job's stop
  // check, which throws to end the read). Tables the project lacks read as empty.
  void Export(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables, size_t page,
              const PageSink& sink, const std::function<void()>& between) const;
  // Creates or widens the tables before the restore's transaction (MariaDB commits DDL at
  // once; an extra empty table is harmless).
  void Prepare(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables) const;
  // Runs `write` in one transaction: everything it wrote commits when it returns, nothing
  // when it throws.
  void Restore(const ctx::Context& c, const std::string& project,
               const std::function<void(RestoreWriter&)>& write) const;

 private:
  std::shared_ptr<db::Client> db_;
};

// The primary-key column of a layout ("id" when it names none).
std::string KeyOf(const entity::TableDesc& layout);

}  // namespace backup::store
