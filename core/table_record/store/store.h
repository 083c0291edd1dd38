// The per-asset records in "table_record" (archived ones in "table_record_archive"): one
// row per model and asset holding the asset's own settings of each feature of its model
// as text. The only files of the domain that name the SQL client. Failures are thrown.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include <memory>
#include <optional>
#include <string>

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

namespace table_record::store {

inline constexpr const char* kTable = "table_record";
inline constexpr const char* kArchiveTable = "table_record_archive";
inline constexpr const char* kParentTable = "table_record_schema";
inline constexpr const char* kFocusTable = "table_data_focus";

// A row with the layout that types it.
struct TypedRow {
  std::shared_ptr<const entity::TableDesc> layout;
  entity::Row row;
};

class TableRecord {
 public:
  TableRecord(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);

  // The row of the model's per-asset layout filled from the document. Feature values are brought
  // into their stored text form in place first: text unchanged, null the empty text, anything else
  // its JSON text (keys sorted, "<", ">", "&" escaped). A value that does not fit its column fails
  // with 400 / model::codes::kRowLayoutFailed; a layout that cannot be built with 400 /
  // model::codes::kLayoutFailed (feature names such as "a-b" beside "ab", or "name").
  TypedRow GetExtStruct(const std::string& project, const json::object& model, json::object& doc) const;

  // The stored record by id as a document, {} when there is none. With a model that has
  // a feature list, "tableInfo" becomes the model and "tableData" the asset's row.
  json::object Get(const ctx::Context& c, const std::string& project, bool archive, const std::string& id,
                   const json::object& model) const;
  // The stored row of the record as it is (fixed columns and the model's features), {}
  // when there is none.
  json::object GetPlain(const ctx::Context& c, const std::string& project, bool archive, const std::string& id,
                        const json::object& model) const;
  // Refuses (table_record::codes::kBlankLinkedModel, table_record::codes::kBlankLinkedAsset) a
  // blank model or asset id and (table_record::codes::kAssetRecordTaken) a pair that another record
  // than `id` holds.
  void CheckTableNode(const ctx::Context& c, const std::string& project, const std::string& id,
                      const std::string& model_id, const std::string& asset_id) const;
  int64_t Count(const ctx::Context& c, const std::string& project, bool archive, json::object filter) const;
  // The ids of the records of one model and asset, oldest layout first as stored.
  std::vector<std::string> IdsOfPair(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                     const std::string& asset_id) const;

  void Save(const ctx::Context& c, const std::string& project, const TypedRow& row) const;
  // Writes the row's fields that are not empty.
  void UpdateByID(const ctx::Context& c, const std::string& project, const std::string& id, const TypedRow& row) const;
  // Writes every field of the row's layout.
  void ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& id, const TypedRow& row) const;
  void DeleteByID(const ctx::Context& c, const std::string& project, const std::string& id) const;

  // The user's focus mark on the asset; none without a row or with a null mark.
  std::optional<bool> Focus(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const std::string& model_id, const std::string& asset_id) const;
  // The asset's row of the model's record table (its archive copy), {} when none.
  json::object Asset(const ctx::Context& c, const std::string& project, bool archive, const json::object& model,
                     const std::string& asset_id) const;
  // Whether the asset lies inside the filter (a caller's view or edit scope).
  bool AssetMatches(const ctx::Context& c, const std::string& project, const std::string& model_id,
                    const std::string& asset_id, const json::object& filter) const;

  // The names of the model's assets that have a text id and a text name.
  std::map<std::string, std::string> AssetNames(const ctx::Context& c, const std::string& project,
                                                const json::object& model) const;
  // The model's records: id and asset id of each.
  std::vector<std::pair<std::string, std::string>> RecordsOf(const ctx::Context& c, const std::string& project,
                                                             const std::string& model_id) const;
  // Writes the record's name alone.
  void SetName(const ctx::Context& c, const std::string& project, const json::object& model, const std::string& id,
               const std::string& name) const;

  // The parent links ("table_record_schema") of the model's assets named, in the order
  // read: {"id", "tableId", "tableDataId", "tableParentId", "tableDataParentId"} each. A
  // failing read answers 400 / record::codes::kParentLinksUnread.
  std::vector<json::object> QueryParentTableDataByParent(const ctx::Context& c, const std::string& project,
                                                         const std::string& model_id,
                                                         const std::vector<std::string>& asset_ids) const;

  // Writes the fixed members the document gives ("defaultProperties", "schema", "draft")
  // into the model's row of "table"; the other columns stay.
  void UpdateModelRow(const ctx::Context& c, const std::string& project, const json::object& model,
                      const json::object& doc) const;

  db::Client& db() const { return *db_; }

 private:
  std::shared_ptr<const entity::TableDesc> LayoutOf(const std::string& project, const json::object& model) const;

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

// Whether the model document has a feature list.
bool HasFeatureList(const json::object& model);

}  // namespace table_record::store
