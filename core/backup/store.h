// The data access of backups: the rows of "backup", "task_manager" and "backup_cycle" by
// their record kinds, and the part tables a backup reads in one snapshot and a restore
// writes in one transaction. The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame/backup/parts.h"
#include "core/kit/record_store.h"
#include "lib/db/query_option.h"
#include "lib/db/row_visit.h"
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

using Found = kit::RecordPage;

// The rows of one record kind, as documents, on the store kit.
class Records : public kit::RecordTable {
 public:
  Records(std::shared_ptr<db::Client> db, const entity::Schema& kind) : RecordTable(std::move(db), kind) {}

  using RecordTable::Query;
  // Query with `always` projected beside "id".
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
              const std::vector<std::string>& always) const {
    for (const auto& key : always) option.project[key] = 1;
    return RecordTable::Query(c, project, std::move(option));
  }
  // Inserts the record with its "createTime" and "updateTime" as the document gives them
  // (RFC 3339 text; storage fills a missing one); a record of the same id fails the insert.
  void CreateWithTimes(const ctx::Context& c, const std::string& project, const json::object& doc) const;
};

// Takes the pages of a table's rows, in the order of its key, as the snapshot steps to
// them: each page's columns, its rows (values in place, valid during the call alone), then
// its end. A page holds at least one row.
class PageVisitor : public db::RowVisitor {
 public:
  virtual void EndPage() = 0;
};
// The visitor of a table's pages, asked once per table before its first page.
using PageSink = std::function<PageVisitor&(const Table& table)>;

// How a restore writes the rows of a part: 1 creates what the project lacks, 2 replaces
// what it has and creates the rest, 3 deletes the part's rows first. A backed-up row is the
// stored row it meets by its primary key or by any unique key: rule 1 keeps that row,
// rule 2 puts the backed-up one in its place.
enum class Rule { kCreateMissing = 1, kReplace = 2, kDeleteFirst = 3 };

// Two backed-up rows of the table that hold one value of a unique key.
struct KeyConflict : std::runtime_error {
  KeyConflict(std::string table, std::string key)
      : std::runtime_error("unique key " + key + " of " + table), table(std::move(table)), key(std::move(key)) {}
  std::string table, key;  // the key by its columns, joined with ","
};

// The writes of a restore inside its transaction.
class RestoreWriter {
 public:
  RestoreWriter(db::SimpleClient& tx, const ctx::Context& c, std::string project)
      : tx_(tx), c_(c), project_(std::move(project)) {}
  // Deletes every row of the table (rule 3, once before its pages); with `only`, a filter,
  // only the rows it selects.
  void Clear(const Table& table, const json::object& only = {});
  // Throws KeyConflict when a row repeats a unique value of a row written before it.
  void Write(const Table& table, Rule rule, std::vector<entity::Row> rows);
  // The stored rows the filter selects, as the transaction sees them.
  std::vector<entity::Row> Read(const Table& table, json::object filter);
  // The restore job's mark on its own record, written with the rows: the record's `path`
  // the folder restored from. Once it commits, the restore stands and its trees go in.
  void Mark(const std::string& job, const std::string& folder);

 private:
  // The stored rows of the table that meet one of `rows` by a unique key; with
  // `beside_own_keys` only those under a key none of `rows` has.
  std::vector<entity::Row> MetByUniqueKey(const Table& table, const std::vector<entity::Row>& rows,
                                          bool beside_own_keys);

  db::SimpleClient& tx_;
  const ctx::Context& c_;
  std::string project_;
  // The unique values the restore wrote, per table and key: a later row repeating one
  // would fail in the engine's words.
  std::map<std::string, std::set<std::string>> written_;
};

class Tables {
 public:
  explicit Tables(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // Reads every table of `parts` inside one read-only snapshot, in pages of `page` rows
  // handed to the sink's visitor as they are read; `between` runs before each page (the job's stop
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
