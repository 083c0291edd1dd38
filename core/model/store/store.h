// The model store: model rows of the project's collection `table` with their dashboard
// links (`table_dashboard`) and relations (`table_relations`), the run-time layouts of
// a model's tables with their migrations, and the relation and department-type reads.
// A definition is the document form of a model (`id`, `title`, `schema`, `function`,
// `dashboard`, feature blocks, ...). Failures are thrown as errors::ResponseError.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "core/model/reads.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}

namespace model::store {

// The run-time table of an archived copy: the model id and this suffix.
inline constexpr std::string_view kArchiveSuffix = "_@archive";
// The id columns of `table` and `table_relations` hold this many characters.
inline constexpr size_t kMaxModelIDLength = 24;

class TableSchema : public Reads, public RecordLayouts {
 public:
  TableSchema(std::shared_ptr<db::Client> db, std::shared_ptr<layout::LayoutCaches> caches);

  layout::LayoutCaches& caches() const { return *caches_; }
  // The same caches shared, for the model-change listener that empties them.
  std::shared_ptr<layout::LayoutCaches> SharedCaches() const { return caches_; }
  // The longest column name the configured database keeps unchanged.
  entity::IdentifierLimit ColumnLimit() const;

  // --- model rows ---

  // A usable new or changed model id: not blank (model::codes::kBlankID), of the allowed characters
  // and at most 24 characters with an archive name the database can hold (model::codes::kBadID),
  // naming no table of the service nor an archive copy nor a Redis key of another form (a cache's
  // name, a key suffix after ":"), and, when it differs from old_id, no other model and no other
  // model's id + ":" + more or the reverse (model::codes::kTakenID "表标识[%s]已被占用").
  void CheckID(const ctx::Context& c, std::string_view project, const std::string& id,
               const std::string& old_id) const;
  // A title no other model has in the catalog (every model without one): errors::codes::kBlankName
  // blank, errors::codes::kNameTaken "名称[%s]已被占用".
  void CheckTitle(const ctx::Context& c, std::string_view project, const std::string& id, const std::string& title,
                  const std::string& catalog_id) const;
  // The models the user created, then those its "tableFilterPermission" names.
  std::vector<std::string> GetFilterIDs(const ctx::Context& c, std::string_view project, const std::string& user_id,
                                        const json::object& login_info) const;
  int64_t Count(const ctx::Context& c, std::string_view project, db::QueryOption query) const;
  // Model rows (entity::TableSchema) with `id` and `title` always read, and their
  // creators and catalogs when the projection names them. The projection is rewritten in
  // place.
  int64_t Query(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                std::vector<entity::Row>* rows) const override;
  // One model row with creator, dashboards and catalog; an unknown id gives an empty row.
  entity::Row Get(const ctx::Context& c, std::string_view project, const std::string& id) const override;

  // The table migrations of one model write. Where DDL is transactional the write's own
  // transaction runs them before its row writes, so a failure leaves neither the row nor
  // a table change; elsewhere each runs (and commits) when it is asked for.
  struct Migration {
    std::string table;
    layout::Layout layout;
    int64_t code = 0;  // the error code of its failure
  };
  using Migrations = std::vector<Migration>;
  // Whether the database commits DDL with the transaction it runs in.
  bool TransactionalDDL() const;

  // The writes of a model row with its dashboard links and relations, each one
  // transaction with the migrations it carries; after a missing database, table or column
  // the link tables are migrated and the transaction runs once more.
  void CreateWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                  const json::object& definition, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {});
  void UpdateWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                  const layout::DynamicRow* row, const json::object& definition,
                  const json::object& column_updates, const std::vector<entity::Row>& relations,
                  const Migrations& migrations = {});
  void ReplaceWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                   const layout::DynamicRow* row, const json::object& definition,
                   const std::vector<entity::Row>& relations, const Migrations& migrations = {});
  // Where DDL commits by itself a crash between a record table's creation and its model
  // row's leaves the table behind: a create drops such a table (it can hold no record of
  // a model ever answered as created) before it makes its own.
  void DropLeftoverRecordTable(std::string_view project, const std::string& id);

  // --- model row layouts ---

  // An empty model row of the cached layout of the model (built and stored on a miss).
  layout::DynamicRow GetTableEmptyStruct(std::string_view project, const json::object& definition);
  // The layout for the definition's feature list, built on every call.
  layout::Layout GetTableEmptyStructList(std::string_view project, const json::object& definition) const;
  // One model row as a document with every feature column; an unknown id gives `id` "".
  json::object GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                          const json::object& definition) override;
  // Model rows as documents with the feature columns of the definition's list.
  int64_t QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                       const json::object& definition, std::vector<json::object>* docs) const override;
  // The row to write for a request document (normalised in place), never cached.
  layout::DynamicRow GetTableStruct(std::string_view project, json::object& data,
                                    const json::object& definition) const;
  // The three migrations below cache the layout and then migrate at once, or, given
  // `pending` where DDL is transactional, add the migration (with `code`) for the write.
  // Caches the model row layout of the definition and adds its columns to `table`.
  void ChangeTableStructStruct(std::string_view project, const json::object& definition,
                               Migrations* pending = nullptr, int64_t code = 0);

  // --- record tables ---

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

  // Fields of the record table whose column changes kind between the stored and the new definition
  // keep their values: CheckFieldKinds, before the model row is written, refuses with 400 /
  // model::codes::kValuesWouldBeLost (the field named, data {"field", "count"}) when stored values
  // would not convert; ChangeFieldKinds converts them once it is written.
  void CheckFieldKinds(std::string_view project, const std::string& table, const json::object& stored_definition,
                       const json::object& definition) const;
  void ChangeFieldKinds(std::string_view project, const std::string& table, const json::object& stored_definition,
                        const json::object& definition) const;

  // The same migrations for the data acquisition, no cache read or written.
  void MigrateRecordTable(std::string_view project, const std::string& table, const json::object& definition) const;
  // At start: the unique index of every unique field in each project's record tables,
  // where the stored rows allow it (the migration logs the table, field and count of
  // repeated values where they do not, and the field keeps its read-before check).
  void AddUniqueFieldIndexes() const;
  // Logs the models of every project whose Redis keys meet another's (naming::MeetingModelIds).
  void WarnMeetingIds() const;
  void MigrateAcquisitionAssetTable(std::string_view project, const std::string& table,
                                    const json::object& definition) const;
  void MigrateModelCollection(std::string_view project, const json::object& definition) const;

  // --- department-type models and relations ---

  // Models whose stored feature list mentions "dataAuth": `id`, `title`, `schema`.
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const override;
  // The `table_relations` rows of a definition's relation fields.
  static std::vector<entity::Row> GetTableRelations(const json::object& definition);
  std::vector<std::string> GetChildTable(const ctx::Context& c, std::string_view project, const std::string& id) const;
  std::vector<std::string> GetParentTable(const ctx::Context& c, std::string_view project, const std::string& id) const;
  // {parent, child, relateKeys}; type "treeMark" keeps tree-marked models, "noDept" drops
  // department-type models.
  json::object GetTableRelationsByDB(const ctx::Context& c, std::string_view project, const std::string& id,
                                     std::string_view type) const;
  // {parent, child}: the related models with their device and computed blocks.
  json::object GetTableRelationsByDBTag(const ctx::Context& c, std::string_view project, const std::string& id) const;
  // The device models that name the model in a relation field.
  json::array GetChildDataTable(const ctx::Context& c, std::string_view project, const std::string& id) const;

  // --- removal of a model's identity (id change and deletion) ---

  // Gives the model row the new id in one transaction (errors::codes::kWriteFailed on failure).
  void ChangeModelID(const ctx::Context& c, std::string_view project, const std::string& old_id,
                     const std::string& new_id);
  // One transaction (errors::codes::kWriteFailed on failure): the model row when `removal.row`,
  // then the rows naming the model in `table_dashboard`, `table_relations`, `table_record`,
  // `table_record_schema` (as child, then as parent), `table_data_focus` when `removal.focus`, and
  // the device model's `system_variable` row when `removal.device`. A link table the project lacks
  // is created and the transaction runs once more. With `table` the record table is dropped too: in
  // the same transaction where DDL is transactional, else after its commit.
  struct ModelRemoval {
    bool row = false;
    bool focus = false;
    bool device = false;
    bool table = false;
  };
  void DeleteModelLinks(const ctx::Context& c, std::string_view project, const std::string& id,
                        const ModelRemoval& removal);
  // Drops the model's record table; its archive copy stays.
  void DropRecordTable(std::string_view project, const std::string& id);
  // The records of a model's record table with the columns asked for (none: every one);
  // a missing table reads as none.
  std::vector<entity::Row> QueryRecords(const ctx::Context& c, std::string_view project, const std::string& id,
                                        const std::vector<std::string>& columns) const;
  // Writes each (record id, columns) pair into the model's record table in one
  // transaction (errors::codes::kWriteFailed on failure).
  void UpdateRecords(const ctx::Context& c, std::string_view project, const std::string& id,
                     const std::vector<std::pair<std::string, entity::Row>>& updates);

 private:
  // Refuses an id whose record keys would meet another model's (naming::ModelIdFault).
  void RefuseMeetingKeys(const ctx::Context& c, std::string_view project, const std::string& id) const;

  void Migrate(std::string_view project, const std::string& table, const entity::TableDesc& layout) const;
  // Migrates now, or adds the migration to `pending` where DDL is transactional.
  void MigrateOrDefer(std::string_view project, const std::string& table, const layout::Layout& layout,
                      Migrations* pending, int64_t code) const;
  std::vector<entity::Row> ReadLinks(const ctx::Context& c, std::string_view project, std::string_view column,
                                     const std::string& id) const;
  std::vector<json::object> QueryRelated(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& ids, int64_t failure_code) const;
  std::vector<json::object> ReadWithFeatures(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& ids, json::array features,
                                             const std::vector<std::string>& projection,
                                             bool only_projected) const;
  void RunWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row, bool with_asset_table,
               const Migrations& migrations, const std::function<void(db::SimpleClient&)>& tx);

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<layout::LayoutCaches> caches_;
};

}  // namespace model::store
