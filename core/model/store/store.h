// The model store: model rows of the project's collection `table` with their relations
// (`table_relations`), the run-time layouts of a model's tables with their migrations, and
// the relation and department-type reads. The dashboard links (`table_dashboard`) are the
// dashboard store's: a write's caller hands their port's step into its transaction.
// A definition is the document form of a model (`id`, `title`, `schema`, `function`,
// `dashboard`, feature blocks, ...). Failures are thrown as errors::ResponseError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/reads.h"
#include "core/model/store/layout.h"
#include "core/model/store/layout_cache.h"
#include "core/model/store/store_layouts.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace model::store {

class FieldKinds;
class LinkRemoval;
class Relations;
class RowWrites;
class UniqueFields;

// The run-time table of an archived copy: the model id and this suffix.
inline constexpr std::string_view kArchiveSuffix = "_@archive";
// The id columns of `table` and `table_relations` hold this many characters.
inline constexpr size_t kMaxModelIDLength = 24;

// The model store's face: the reads of model rows other domains call, and its pieces, each
// a file pair named by its noun; the members they took keep their names there:
// store_layouts.h (the run-time layouts, their migrations, the rows read through them),
// store_relations.h, store_writes.h (the row writes and the id and title checks),
// store_kinds.h (fields that change kind), store_unique_fields.h (the start-up checks of
// unique fields and meeting ids) and store_removal.h (id change and deletion).
class TableSchema : public Reads {
 public:
  TableSchema(std::shared_ptr<db::Client> db, std::shared_ptr<layout::LayoutCaches> caches);
  ~TableSchema() override;

  using Migration = store::Migration;
  using Migrations = store::Migrations;

  layout::LayoutCaches& caches() const { return *caches_; }
  // The same caches shared, for the model-change listener that empties them.
  std::shared_ptr<layout::LayoutCaches> SharedCaches() const { return caches_; }
  // The longest column name the configured database keeps unchanged.
  entity::IdentifierLimit ColumnLimit() const;
  // Whether the database commits DDL with the transaction it runs in.
  bool TransactionalDDL() const;

  // --- model rows ---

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
  // Layouts::GetDynamic, QueryDynamic and Relations::GetDeptTypeTable, as other domains read them.
  json::object GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                          const json::object& definition) override;
  int64_t QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                       const json::object& definition, std::vector<json::object>* docs) const override;
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const override;

  // --- the pieces ---
  Layouts& layouts() const;
  const Relations& relations() const;
  RowWrites& writes() const;
  const FieldKinds& kinds() const;
  LinkRemoval& removal() const;
  const UniqueFields& unique_fields() const;

 private:
  struct Pieces;
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<layout::LayoutCaches> caches_;
  std::unique_ptr<Pieces> pieces_;
};

}  // namespace model::store
