// The record writes as stored: a record row of a model's record table together with its
// parent links ("table_record_schema") and, for device models, the caller's focus flag
// ("table_data_focus"), each write one transaction; after a missing project database,
// table or column the link tables (and for updates the record table) are created or
// widened and the transaction runs once more, never a third time. Also the storage-only
// writes of other services and the per-asset row. Failures are thrown as
// errors::ResponseError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/record/write/store/batch_writes.h"
#include "core/record/write/store/department_writes.h"
#include "core/record/write/store/layouts.h"
#include "core/record/write/store/record_reads.h"
#include "core/record/write/store/serials.h"
#include "core/record/write/store/stored_docs.h"
#include "core/record/write/store/write_types.h"
#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace model::store {
class RecordLayouts;
}

namespace record::write::store {

// A record write's `ordered` turn is taken where the engine orders two writes of one record:
// a later writer of the record takes it later. On a server a writer's row lock ends with its
// commit, before its turn is taken, so the record's writers in this process wait for the
// turn of the one before them (`hold`) before they begin.
// The writes of one record are its own; the rest of the store is composed of pieces, one
// concern each, reached through the members that name them.
class TableData {
 public:
  TableData(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);
  TableData(const TableData&) = delete;
  TableData& operator=(const TableData&) = delete;

  // The record row, its parent links and (is_device) the caller's focus row. An empty row is
  // refused with frame::codes::kNoRow; a failed transaction is 400/errors::codes::kWriteFailed with
  // the cause.
  void CreateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                  const std::vector<entity::Row>& parents, bool is_device) const;
  void CreateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, bool is_device) const;
  // The typed update of the record's non-empty values, then `items` by column name (the
  // false, null and zero values the typed update skips); with has_change the parent links
  // are replaced; for device models a boolean "focus" changes an existing focus row.
  void UpdateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                  const std::vector<entity::Row>& parents, const json::object& definition,
                  const json::object& items, bool is_device, bool has_change) const;
  void UpdateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                    bool has_change) const;
  // As UpdateWrap, the record row overwritten with every column of the typed row.
  void ReplaceWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                   const std::vector<entity::Row>& parents, const json::object& definition,
                   const json::object& items, bool is_device, bool has_change) const;
  void ReplaceWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                     const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                     bool has_change) const;
  // The per-asset row in "table_record".
  void SaveAsset(const ctx::Context& c, const std::string& project, const TypedRow& row) const;
  // The record layout of the model, cached (layouts().RecordLayout).
  std::shared_ptr<const entity::TableDesc> RecordLayout(const std::string& project,
                                                        const json::object& definition) const;

  const Layouts& layouts() const { return layouts_; }
  const BatchWrites& batches() const { return batches_; }
  const RecordReads& reads() const { return reads_; }
  const StoredDocs& docs() const { return docs_; }
  const Serials& serials() const { return serials_; }
  const DepartmentWrites& departments() const { return departments_; }
  db::Client& db() const { return layouts_.db(); }

 private:
  enum class Kind { kUpdate, kReplace };
  void ChangeWrapTx(Kind kind, const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                    const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                    bool has_change) const;

  Layouts layouts_;
  Serials serials_{layouts_};
  BatchWrites batches_{layouts_};
  RecordReads reads_{layouts_};
  StoredDocs docs_{layouts_};
  DepartmentWrites departments_{layouts_};
};

// A row of "table_record_schema".
entity::Row ParentLink(const std::string& table, const std::string& record, const std::string& parent_table,
                       const std::string& parent_record);

// A column value from a loosely typed one: null, text, truth value, integer, float, or the
// JSON text of a list or document.
entity::Value LooseValue(const json::value& v);

}  // namespace record::write::store
