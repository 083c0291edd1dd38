// The run-time layouts of a model's tables (its row in `table`, its record table, its
// per-asset rows), cached per project, their migrations, and the model rows read through
// the model row layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/reads.h"
#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace model::store {

// The table migrations of one model write. Where DDL is transactional the write's own
// transaction runs them before its row writes, so a failure leaves neither the row nor
// a table change; elsewhere each runs (and commits) when it is asked for.
struct Migration {
  std::string table;
  layout::Layout layout;
  int64_t code = 0;  // the error code of its failure
};
using Migrations = std::vector<Migration>;

class Layouts : public RecordLayouts {
 public:
  Layouts(db::Client& db, layout::LayoutCaches& caches);

  // An empty model row of the cached layout of the model (built and stored on a miss).
  layout::DynamicRow GetTableEmptyStruct(std::string_view project, const json::object& definition);
  // The layout for the definition's feature list, built on every call.
  layout::Layout GetTableEmptyStructList(std::string_view project, const json::object& definition) const;
  // One model row as a document with every feature column; an unknown id gives `id` "".
  json::object GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                          const json::object& definition);
  // Model rows as documents with the feature columns of the definition's list.
  int64_t QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                       const json::object& definition, std::vector<json::object>* docs) const;
  // The row to write for a request document (normalised in place), never cached.
  layout::DynamicRow GetTableStruct(std::string_view project, json::object& data,
                                    const json::object& definition) const;
  // The three migrations below cache the layout and then migrate at once, or, given
  // `pending` where DDL is transactional, add the migration (with `code`) for the write.
  // Caches the model row layout of the definition and adds its columns to `table`.
  void ChangeTableStructStruct(std::string_view project, const json::object& definition,
                               Migrations* pending = nullptr, int64_t code = 0);

  // The record-table layout of the model, from the cache or built and stored.
  layout::Layout GetRecordLayout(std::string_view project, const json::object& definition);
  layout::Layout RecordLayout(std::string_view project, const json::object& definition) override {
    return GetRecordLayout(project, definition);
  }
  // The per-asset layout of the model, from the cache or built and stored.
  layout::Layout AssetLayout(std::string_view project, const json::object& definition) override;
  layout::Layout FeatureAssetLayout(const json::object& definition) const override;
  void WidenRecordTable(std::string_view project, const std::string& table, const json::object& definition) override {
    ChangeTableStruct(project, table, definition);
  }
  // Caches the record-table layout under the definition's id and creates or widens
  // `table` (the model id or its archive copy).
  void ChangeTableStruct(std::string_view project, const std::string& table, const json::object& definition,
                         Migrations* pending = nullptr, int64_t code = 0);
  // Caches the per-asset layout and creates or widens `table` ("table_record" or
  // "table_record_archive").
  void ChangeTableRecordStruct(std::string_view project, const std::string& table, const json::object& definition,
                               Migrations* pending = nullptr, int64_t code = 0);

  // The same migrations for the data acquisition, no cache read or written.
  void MigrateRecordTable(std::string_view project, const std::string& table, const json::object& definition) const;
  void MigrateAcquisitionAssetTable(std::string_view project, const std::string& table,
                                    const json::object& definition) const;
  void MigrateModelCollection(std::string_view project, const json::object& definition) const;
  // A migration of its own: it must not end with the request that asked for it.
  void Migrate(std::string_view project, const std::string& table, const entity::TableDesc& layout) const;
  // The same on a table that is there; a missing one stays missing.
  void MigrateExisting(std::string_view project, const std::string& table, const entity::TableDesc& layout) const;
  // Drops a column of the model's record table: a field removed, or retyped past what the
  // store converts.
  void DropRecordColumn(std::string_view project, const std::string& table, const std::string& column) const;

 private:
  // Migrates now, or adds the migration to `pending` where DDL is transactional.
  void MigrateOrDefer(std::string_view project, const std::string& table, const layout::Layout& layout,
                      Migrations* pending, int64_t code) const;

  db::Client& db_;
  layout::LayoutCaches& caches_;
};

}  // namespace model::store
