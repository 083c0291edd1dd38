// The one implementation of Client and SimpleClient, shared by client.cc (connection,
// project databases, tables), reads.cc and writes.cc. Internal to lib/db.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/engine.h"
#include "lib/db/error_class.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/db/select.h"
#include "lib/errors/response_error.h"

namespace db::detail {

class ClientImpl final : public Client {
 public:
  // exec: the transaction's executor, or null to take pooled connections.
  ClientImpl(std::shared_ptr<Engine> engine, int64_t query_max_length, Executor* exec = nullptr)
      : engine_(std::move(engine)), rules_(RulesOf(engine_->dialect())), query_max_length_(query_max_length),
        tx_(exec) {}

  Dialect dialect() const override { return engine_->dialect(); }
  int64_t query_max_length() const { return query_max_length_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }

  void CreateDB(std::string_view db_name) override;
  void DropDB(std::string_view db_name) override;
  void CreateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override;
  void UpdateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override;
  void DropTable(std::string_view db_name, std::string_view table) override;
  void DropColumn(std::string_view db_name, std::string_view table, std::string_view field) override;
  int64_t CountUnconvertible(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                             const entity::Column& to) override;
  void ChangeColumnKind(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                        const entity::Column& to) override;

  bool Find(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
            entity::Row* out, const entity::TableDesc* type) override;
  int64_t FindCount(const ctx::Context& c, std::string_view project, std::string_view table,
                    QueryOption filter, const entity::TableDesc* type) override;
  int64_t FindMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                   Holder* holder) override;
  void FindManyVisit(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const entity::TableDesc* type, RowVisitor& visitor) override;
  int64_t FindManyTable(const ctx::Context& c, std::string_view project, std::string_view table,
                        QueryOption query, Holder* holder, const util::timeword::ColumnFormats& columns);

  bool FindByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                entity::Row* out, const entity::TableDesc* type) override;
  int64_t Count(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption filter,
                const entity::TableDesc* type) override;
  int64_t FindFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     Holder* holder) override;
  int64_t FindFilterTable(const ctx::Context& c, std::string_view project, std::string_view table,
                          QueryOption query, Holder* holder,
                          const util::timeword::ColumnFormats& columns) override;
  int64_t FindFilterFlat(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const entity::TableDesc* type, FlatRows* out) override;
  int64_t FindManyWithType(const ctx::Context& c, std::string_view project, std::string_view table,
                           QueryOption query, const entity::TableDesc& type, Holder* holder) override;
  int64_t FindFilterAnd(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                        Holder* holder, const Sql& also) override;
  void FindWhere(const ctx::Context& c, std::string_view project, std::string_view table, Holder* holder,
                 const Sql& condition) override;
  int64_t CountWhere(const ctx::Context& c, std::string_view project, std::string_view table,
                     const Sql& condition) override;

  int64_t Create(const ctx::Context& c, std::string_view project, std::string_view table,
                 std::vector<Record>* records) override;
  void DeleteByID(const ctx::Context& c, std::string_view project, std::string_view table,
                  const Param& id) override;
  int64_t DeleteFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                       QueryOption query) override;
  int64_t CopyFilter(const ctx::Context& c, std::string_view project, std::string_view from, std::string_view to,
                     const entity::TableDesc& type, QueryOption query) override;
  int64_t Update(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                 const Record& item) override;
  int64_t UpdateOne(const ctx::Context& c, std::string_view project, std::string_view table,
                    const Record& item) override;
  int64_t UpdateMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const Record& item) override;
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                  const Record& item) override;
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const Record& item) override;
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const Record& item) override;
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table,
                  const std::vector<Record>& items) override;
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const std::vector<Record>& items) override;
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const std::vector<Record>& items) override;

  int64_t Save(const ctx::Context& c, std::string_view project, std::string_view table,
               std::vector<Record>* records) override;
  int64_t UpdateByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                     const Record& item) override;
  int64_t UpdateModel(const ctx::Context& c, std::string_view project, std::string_view table,
                      const Record& item) override;
  int64_t UpdateFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                       const Record& item) override;
  int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                      const Record& item) override;
  int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                       const Record& item) override;
  int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                        QueryOption query, const Record& item) override;
  int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                      const std::vector<Record>& items) override;
  int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                       const std::vector<Record>& items) override;
  int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                        QueryOption query, const std::vector<Record>& items) override;

  std::exception_ptr CheckErrAndCreate(const ctx::Context& c, std::string_view db_name, std::string_view table,
                                       const entity::TableDesc& type, std::exception_ptr err) override;
  void CreateDBOnErr(std::string_view db_name, std::exception_ptr err) override;
  void CreateTables(const ctx::Context& c, std::string_view db_name, std::span<const TableSpec> tables) override;
  std::vector<std::string> ProjectsHolding(std::string_view table) override;
  void WidenExistingTable(std::string_view db_name, std::string_view table, const entity::TableDesc& type) override;
  std::vector<std::string> TableNames(std::string_view db_name) override;
  void Transaction(const std::function<void(SimpleClient&)>& fc) override;
  // The forms of lib/db/snapshot.h.
  void ReadSnapshot(const std::function<void(SimpleClient&)>& fc) override;
  void Savepoint(const std::function<void(SimpleClient&)>& fc) override;
  void UpdateRows(const ctx::Context& c, std::string_view project, std::string_view table,
                  const KeyedRows& rows) override;
  void Batch(const std::function<void(SimpleClient&)>& fc) override;
  void Close() override { engine_->Close(); }

 private:
  Executor& exec() { return tx_ != nullptr ? *tx_ : engine_->Pooled(); }
  // Runs one statement; a refusal becomes the database error.
  int64_t Exec(const Sql& sql);
  // A write whose count its caller may do without: inside a batch it is held back and
  // answers 0, else it runs as Exec.
  int64_t Write(const Sql& sql);
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type);
  int64_t QueryInt(const Sql& sql);
  // The project checked and its table quoted.
  std::string Table(std::string_view project, std::string_view table) const;
  // The table holds two rows with one value of the unique index (nulls aside).
  // The number of values that more than one row of the table holds in the index's columns.
  int64_t RepeatedValues(Executor& e, const std::string& quoted_table, const entity::Index& index);
  // Builds the table on one executor; failures are the driver's. `alone`: e is a
  // transaction of its own, so a table it creates is new with nothing to read back.
  // A unique index the rows would break is left out (logged). Without `create` a missing
  // table is left missing.
  void Migrate(Executor& e, std::string_view db_name, std::string_view table, const entity::TableDesc& type,
               bool alone = false, bool create = true);
  // A table that does not exist, with its indexes; fails where it exists.
  void CreateNew(Executor& e, std::string_view db_name, std::string_view table, const entity::TableDesc& type);
  bool TableExists(Executor& e, std::string_view db_name, std::string_view table);
  // The column's stored values converted to the kind of `to` by row key, and how many
  // would not convert; nothing when the table or the column is missing.
  struct ConvertedColumn {
    bool present = false;
    std::vector<std::pair<Param, Param>> values;  // key, converted value (NULLs left out)
    int64_t lost = 0;
  };
  ConvertedColumn ReadConverted(Executor& e, std::string_view db_name, std::string_view table,
                                const entity::TableDesc& stored, const entity::Column& to);
  // Runs DDL steps as one commit where the engine's DDL is transactional and no
  // transaction is open: `in_one` on a transaction of its own. Should that fail (a
  // missing project, a table another writer creates at the same moment) it rolls back
  // and `one_by_one` runs instead, as it does on the other engines.
  void OneCommit(const std::function<void(Executor&)>& in_one, const std::function<void()>& one_by_one);
  // Counts and reads of a built plan (the FindMany steps after the translation).
  int64_t ReadPlan(const SelectPlan& plan, const QueryOption& q, Holder* holder);
  // The update of the replace family: every column under the conditions.
  // `quoted` is the qualified table, `table` its bare name.
  int64_t ReplaceWith(const std::string& quoted, std::string_view table, Sql where, const Record& item,
                      bool insert_when_missing, const Param* id);
  // The list form of the replace family: one insert that overwrites on key conflict, or
  // under conditions (`where` not empty) one update of the rows they select.
  int64_t ReplaceAll(const std::string& quoted, std::string_view table, const Sql& where,
                     const std::vector<Record>& items);
  int64_t UpdateWith(const std::string& table, Sql where, const Record& item);

  // What a healing operation answers for a missing project database or table.
  enum class OnMissing {
    kNotFound,  // the not-found error 100030002
    kEmpty,     // an empty result: count 0, false, the holder untouched
    kCreate,    // creates them from the record type and runs once more
  };
  // A plain operation with its one healing retry: on a classified failure the missing
  // database or table answers as `missing` says, a missing column widens the table from
  // `type` (when there is one) and a stale plan just runs again; never a third run.
  template <class Run>
  auto Healed(const ctx::Context& c, std::string_view project, std::string_view table,
              const entity::TableDesc* type, OnMissing missing, Run run) -> decltype(run());
  // Creates the project database (when the failure says it is missing, or may be) and
  // the table of `type`.
  void CreateMissing(const ctx::Context& c, std::string_view project, std::string_view table,
                     const entity::TableDesc* type, bool database_missing);

  std::shared_ptr<Engine> engine_;
  const Rules& rules_;
  int64_t query_max_length_;
  Executor* tx_;
  bool batched_ = false;  // inside Batch: writes are held back
};

// Runs f; a statement the database refused becomes the database error.
template <class F>
auto AsDatabaseError(F f) -> decltype(f()) {
  try {
    return f();
  } catch (const SqlError&) {
    throw DatabaseError(std::current_exception());
  }
}

// Healing: what a failed first run is.
enum class Failure { kMissingDB, kMissingTable, kUnknownColumn, kCachePlan, kOther };
Failure Classified(const std::exception_ptr& err);

template <class Run>
auto ClientImpl::Healed(const ctx::Context& c, std::string_view project, std::string_view table,
                        const entity::TableDesc* type, OnMissing missing, Run run) -> decltype(run()) {
  try {
    return run();
  } catch (const errors::ResponseError&) {
    const std::exception_ptr err = std::current_exception();
    switch (const Failure f = Classified(err)) {
      case Failure::kMissingDB:
      case Failure::kMissingTable:
        if (missing == OnMissing::kNotFound) throw NotFoundError(err);
        if (missing == OnMissing::kEmpty) return decltype(run()){};
        CreateMissing(c, project, table, type, f == Failure::kMissingDB);
        return run();
      case Failure::kUnknownColumn:
        if (type) UpdateTable(c, project, table, *type);
        return run();
      case Failure::kCachePlan:
        return run();
      case Failure::kOther:
        break;
    }
    throw;
  }
}

}  // namespace db::detail
