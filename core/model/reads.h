// The model reads other domains call: model rows by query option or id, one model row as
// a document with its feature columns, and the department-type models. The model store
// implements it; other domains hold it through the object graph. Beside them, the writes
// of model rows that other owners' stores make on their client or transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace model::store {

class Reads {
 public:
  virtual ~Reads() = default;

  // Model rows (entity::TableSchema) with `id` and `title` always read; the projection is
  // rewritten in place.
  // Codes: frame::codes::kCreatorsUnread, frame::codes::kCatalogsUnread (a joined read that
  // failed, its cause kept).
  virtual int64_t Query(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                        std::vector<entity::Row>* rows) const = 0;
  // One model row with creator, dashboards and catalog; an unknown id gives an empty row.
  // Codes: frame::codes::kDashboardsUnread; a creator or catalog that cannot be read stays empty.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, const std::string& id) const = 0;
  // One model row as a document with every feature column of the definition's list; an
  // unknown id gives `id` "".
  // Codes: frame::codes::kDashboardsUnread.
  virtual json::object GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                                  const json::object& definition) = 0;
  // Models whose stored feature list mentions "dataAuth": `id`, `title`, `schema`.
  virtual std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const = 0;
  // Model rows as documents with the feature columns of the definition's list; the
  // projection is rewritten in place.
  // Codes: frame::codes::kLinksUnread (the dashboard links), frame::codes::kCreatorsUnread,
  // frame::codes::kDashboardsUnread, frame::codes::kCatalogsUnread (a joined read that failed).
  virtual int64_t QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                               const json::object& definition, std::vector<json::object>* docs) const = 0;
};

// The run-time layouts of a model's record table and per-asset rows, as the record writes
// use them: taken from the project's layout cache or built from the definition and stored.
// Codes (each member): model::codes::kLayoutFailed when no layout can be built from the definition.
class RecordLayouts {
 public:
  virtual ~RecordLayouts() = default;
  virtual std::shared_ptr<const entity::TableDesc> RecordLayout(std::string_view project,
                                                                const json::object& definition) = 0;
  virtual std::shared_ptr<const entity::TableDesc> AssetLayout(std::string_view project,
                                                               const json::object& definition) = 0;
  // The per-asset layout over a feature list that is no one model's (a search over the
  // records of every model), built afresh: no cache entry is read or written.
  virtual std::shared_ptr<const entity::TableDesc> FeatureAssetLayout(const json::object& definition) const = 0;
  // Caches the record layout anew and creates or widens `table` (the model id or its
  // archive copy) to it.
  virtual void WidenRecordTable(std::string_view project, const std::string& table,
                                const json::object& definition) = 0;
};

// The project's model definitions as far as the record and per-asset layouts are made
// from them (what a backup of the records takes its tables from).
std::vector<json::object> LayoutDefinitions(const Reads& models, const ctx::Context& c, const std::string& project);

// The model store over the SQL client, with layout caches of its own.
std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db);
// The same store seen through its layouts (tests and tools that have no module graph).
std::shared_ptr<RecordLayouts> NewRecordLayouts(std::shared_ptr<db::Client> db);

// The writes of "table" rows other owners make (store/other_owners.cc); failures pass
// unchanged. UnfileByTx clears "catalog" on the models filed under one of the catalogs,
// through the caller's transaction. WriteDisplayColumns writes the fixed members the
// document gives ("defaultProperties", "schema", "draft") into the model's row in one
// statement; its other columns stay.
void UnfileByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                const std::vector<std::string>& catalog_ids);
void WriteDisplayColumns(const ctx::Context& c, db::Client& db, std::string_view project,
                         const std::string& model_id, const json::object& doc);

}  // namespace model::store
