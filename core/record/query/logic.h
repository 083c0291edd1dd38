// The record reads other domains and the fronts call: a page of a model's records as a
// user may see them, one record, and the storage-only forms of other services.
// Failures are thrown as errors::ResponseError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::query::logic {

// One read as the fronts hand it over.
struct QueryParam {
  std::string project;
  std::string user_id;
  std::string table_id;      // the model id, which names its record table
  std::string query_string;  // the option as the caller sent it (JSON text)
  db::QueryOption query;     // the parsed option; changed in place
  std::string archive;       // exactly "true" reads the archive copy
};

struct Page {
  int64_t count = 0;  // filled when the option asks for the count
  std::vector<json::object> records;
};

class Records {
 public:
  virtual ~Records() = default;
  // The records the user may view, with relations, labels, departments, focus, edit and
  // delete flags and per-asset settings attached; grouped when the option groups.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; for a model served by a
  // data service, codes::kNoCountInterface, codes::kDataServiceFailed and codes::kBadCountAnswer
  // (its count); the related rows' reads, codes::kDeptsUnread, codes::kRolesUnread,
  // frame::codes::kUsersUnread, frame::codes::kWarningsUnread, frame::codes::kCreatorsUnread,
  // frame::codes::kModifiersUnread, codes::kParentLinksUnread, table_record::codes::kFocusUnread.
  virtual Page Query(const ctx::Context& c, QueryParam& in) const = 0;
  // Query after the model is read by its id.
  // Codes: frame::codes::kBlankModelID (no id), then those of Query.
  virtual Page QueryByTableId(const ctx::Context& c, QueryParam& in) const = 0;
  // The record as the user may view it; an empty document when it is missing or hidden.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel, table_record::codes::kFocusUnread
  // (a device model's focus); a relation that cannot be read stays empty.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& archive,
                           const std::string& id, const std::string& user_id, const std::string& table_id) const = 0;
  // Get as the root user answers it, for a write that has read the model (with "schema",
  // "permission", "function", "showField" and "dataSource") and the record as stored
  // already: neither is read again, nor a count made. A model served by a data service
  // still asks the service.
  // Codes: table_record::codes::kFocusUnread; those of Get for a model served by a data service.
  virtual json::object GetAsRoot(const ctx::Context& c, const std::string& project, const std::string& archive,
                                 const std::string& id, const std::string& table_id, const json::object& model,
                                 const json::object& stored) const = 0;
  // The stored records of a model's live table under the option: no permission, relation
  // or enrichment step.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel.
  virtual std::vector<json::object> QueryByDB(const ctx::Context& c, const std::string& project,
                                              const std::string& table_id, db::QueryOption query) const = 0;
  // The stored record; the empty row's document when there is none.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel.
  virtual json::object GetByDB(const ctx::Context& c, const std::string& project, const std::string& table_id,
                               const std::string& id) const = 0;
  // The data points of an asset the user may view (internal callers pass the root user):
  // the model's device points with the asset's device timeout, its computed points and
  // metric fields, its child models' points, then the asset's own points laid over them.
  // Codes: model::codes::kChildDeviceModelsUnread.
  virtual json::array FindTagByID(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  const std::string& id, const std::string& user_id) const = 0;
  // The commands of the asset, of its model and of its child assets, each with its id and
  // display title; an empty list when the user may not view the asset.
  // Codes: codes::kParentLinksUnread (the child links), codes::kNoChildAsset (a child asset
  // without a text id).
  virtual json::array FindQueryCommandsByID(const ctx::Context& c, const std::string& project,
                                            const std::string& table_id, const std::string& user_id,
                                            const std::string& id) const = 0;
};

}  // namespace record::query::logic
