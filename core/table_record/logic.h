// The per-asset records other domains and the fronts call: one record per model and asset
// holding the asset's own settings of its model's features (device connection and data
// points, computed points, warning rules, ...). Reads answer only what the caller may
// view of the asset; writes need the right to edit it. Failures are thrown as
// errors::ResponseError.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace model::store {
class Reads;
class RecordLayouts;
}

namespace table_record::logic {

// Who calls and from where.
struct Caller {
  std::string project;
  std::string user_id;  // the root user's name for the service's own writes
  std::string remote_addr;
  std::string request_type = "user";
};

class TableRecords {
 public:
  virtual ~TableRecords() = default;
  // Adds the record of the document's model ("tableInfo") and asset ("tableData"), or
  // applies the document to the pair's existing record (dotted keys such as
  // "device.settings.ip" change one member of it). {"InsertedID": the record's id}.
  // Codes: codes::kModelInfoUnreduced and codes::kAssetInfoUnreduced (a pair member that names
  // no id), codes::kNoModelField, codes::kNoAssetField, codes::kBlankLinkedModel,
  // codes::kBlankLinkedAsset, codes::kStoredWithoutID.
  virtual json::object Create(const ctx::Context& c, const Caller& who, json::object& doc) const = 0;
  // Writes the fields the document gives into the record `id`.
  // Codes: codes::kModelInfoUnreduced, codes::kAssetInfoUnreduced; for a document that moves the
  // record to another pair, codes::kBlankLinkedModel, codes::kBlankLinkedAsset and
  // codes::kAssetRecordTaken (another record holds the pair). Replace answers the same.
  virtual void Update(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const = 0;
  // Writes every field of the record `id`, empty ones included.
  virtual void Replace(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const = 0;
  // The record in its display form (features decoded, the model, the asset, "focus"), {}
  // when it does not exist or the caller may not view its asset. `archive` reads the
  // archived copy.
  virtual json::object Get(const ctx::Context& c, const Caller& who, bool archive, const std::string& id) const = 0;
  virtual void Delete(const ctx::Context& c, const Caller& who, const std::string& id) const = 0;

  // Sets one list-valued property ("device.tags", "warning.rules", ...) of many assets of
  // a model from a staged workbook: one sheet per asset, named by its id; titles in row 1,
  // one entry per further row; the lists replace the stored ones or merge into them by
  // the index key. {"status", "successCount", "failCount", "failList"}.
  // Codes: codes::kBadColumns (no property, or columns that are no list),
  // frame::codes::kBlankModelID, frame::codes::kNoSuchModel, record::codes::kImportFailed (the
  // workbook cannot be read, or wrapping a row's refusal, codes::kNumericAssetID to
  // codes::kAssetRowFailed); an asset the caller cannot see lands in "failList".
  struct WorkbookInput {
    std::string model_id;
    std::string prop;
    std::string index;
    std::string override_flag;  // only "true" replaces when an index key is given
    std::string columns;        // JSON list of {"title", "name", "type"}
    std::string path;           // the staged workbook
  };
  virtual json::object UpdatePropExcel(const ctx::Context& c, const Caller& who, const WorkbookInput& in) const = 0;

  // Copies each asset's name into its records for every device model of the project, in
  // a task of its own under a 600-second limit; while one runs for the project a second
  // call starts none. Fails only when the models cannot be listed.
  virtual void SyncRecordNames(const ctx::Context& c, const std::string& project) const = 0;
};

// The search over per-asset records as its callers use it: the records the option's
// filter selects, as the user may see them, with their count.
struct Found {
  int64_t count = 0;
  std::vector<json::object> records;
};
class Search {
 public:
  virtual ~Search() = default;
  // Codes: codes::kNoParentModel (a department key without a department-type model),
  // codes::kOnlineUnread, codes::kFocusUnread, codes::kBadLiveCondition,
  // codes::kLiveConditionFailed, codes::kResultUnhandled, codes::kNoModelInResult,
  // codes::kNoAssetInResult, codes::kBlankPagingValue, codes::kSkipPastTotal; reads of the related
  // rows frame::codes::kModelsUnread, frame::codes::kCreatorsUnread,
  // frame::codes::kModifiersUnread, record::codes::kParentLinksUnread.
  virtual Found Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                      const std::string& user_id, db::QueryOption& option) const = 0;
  // The same search answering assets with their display label ("_label"), as the HTTP
  // list shows them.
  virtual Found QueryV2(const ctx::Context& c, const std::string& project, const std::string& archive,
                        const std::string& user_id, db::QueryOption& option) const {
    return Query(c, project, archive, user_id, option);
  }
};

// The model's relation properties to parent models: property key to the parent model's
// id, for every property of type "object" or "array" whose "relate" has a non-empty text
// "id". (The department property of a model is entity::DeptField.)
std::map<std::string, std::string> GetParentRecordFieldMap(const json::object& model);

// The per-asset records read with a query option through a model's features (a model
// document, or {"function": [...]} for a feature list that is no one model's), their
// related records joined on request (creator, modifyUser, tableInfo, tableData,
// department); `archive` "true" reads the archive copy. No rights are applied: callers
// read as the service. Failures throw.
class RecordReads {
 public:
  virtual ~RecordReads() = default;
  // Codes: frame::codes::kCreatorsUnread, frame::codes::kModifiersUnread,
  // frame::codes::kModelsUnread (a joined read that failed).
  virtual Found Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                      db::QueryOption& option, const json::object& model) const = 0;
};
std::shared_ptr<const RecordReads> NewRecordReads(std::shared_ptr<db::Client> db,
                                                  std::shared_ptr<model::store::RecordLayouts> layouts,
                                                  std::shared_ptr<const model::store::Reads> models);

}  // namespace table_record::logic
