// The record writes other domains and the fronts call: create, change, replace and delete
// records of a model one by one or in batches, with their typed rows, serial numbers,
// unique values, parent links, focus flags, per-asset rows, department links, operation
// log, broker messages and flow starts; the add check and the id change; and the
// storage-only forms of other services. Failures are thrown as errors::ResponseError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

// One write as the fronts hand it over.
struct InputParam {
  std::string project{};
  std::string remote_addr{};
  std::string user_id{};
  // "service" marks a call between services: no operation log, and on update no flow.
  std::string request_type = "user";
  std::string table_id{};  // the model id, which names its record table
  std::string id{};        // the record id (updates, replaces, deletes)
  json::object doc{};      // the record; changed in place
  bool archive = false;  // the restore of an archived record; a delete from the archive copy
  bool attachment = false;         // a delete also removes the record's attachment files
  std::vector<json::object> docs{};  // the records of a batch create; changed in place
  // A batch create: per document (by position), the properties stored as null rather than
  // as their empty value, for values the caller was given but could not read.
  std::vector<std::vector<std::string>> null_fields{};
  // A batch create that replaces the model's records: those within the caller's edit
  // scope are removed on the create's own transaction, so a failing create leaves them.
  bool replace_all = false;
  db::QueryOption query{};           // the selection of a batch update
};

class Records {
 public:
  virtual ~Records() = default;
  // {"InsertedID": the record id}, or {"addPermission": false} when the model's creator
  // no longer exists (nothing is stored then); for a model whose records a data source
  // keeps, the data service's answer.
  // Codes: frame::codes::kBlankModelID and frame::codes::kNoSuchModel (the model check),
  // codes::kNoModelDefinition (the model gone since); for a data source's model
  // codes::kNoProxyData (an empty document) and codes::kDataServiceFailed; frame::codes::kBlankID,
  // frame::codes::kIDTaken; for a device errors::codes::kBlankName, errors::codes::kNameTaken,
  // codes::kBadRecordID, 400 for data points the point check refuses; the serial rules'
  // codes::kBadSerialBits, codes::kBadSerialStart, codes::kBadSerialStep; the values'
  // frame::codes::kBadTimeText, codes::kNotDecimal, codes::kNotWhole, codes::kRelationUnconvertible,
  // frame::codes::kUniqueValueTaken; codes::kAddRefused; the row's model::codes::kLayoutFailed,
  // model::codes::kRowLayoutFailed (a value its column cannot take) and
  // model::codes::kRecordTableMigration; codes::kChangeTextFailed; errors::codes::kWriteFailed (the
  // transaction, the department links, a serial number lost too often).
  virtual json::value Create(const ctx::Context& c, InputParam& in) const = 0;
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; codes::kDataServiceFailed (a
  // data source's model); 401 (errors::ErrNoPerm) outside the caller's edit scope; 501 for a
  // change of device settings while nothing takes them; the values' codes of Create; for a
  // device errors::codes::kBlankName and errors::codes::kNameTaken; model::codes::kLayoutFailed,
  // model::codes::kRowLayoutFailed, codes::kChangeTextFailed, errors::codes::kWriteFailed.
  virtual void Update(const ctx::Context& c, InputParam& in) const = 0;
  // The document becomes the record: properties it leaves out are written as null. An id
  // no record holds stores a new record (for a caller who may add).
  // Codes: those of Update but the 501; codes::kAddRefused for a new record; for a device a
  // name that is no text is errors::codes::kBlankName.
  virtual void Replace(const ctx::Context& c, InputParam& in) const = 0;
  // The record with its links, focus flag, per-asset row and department references.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; codes::kDataServiceFailed (a
  // data source's model); errors::codes::kNotFound (errors::ErrNotFound: no such record); 401
  // (errors::ErrNoPerm) outside the caller's edit scope; errors::codes::kWriteFailed (the
  // transaction, the department references, or a storage step begun past its deadline).
  virtual void Delete(const ctx::Context& c, const InputParam& in) const = 0;
  // {"InsertedIDs": the ids in document order}, all stored in one transaction or none; or
  // {"addPermission": false} as for Create.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; codes::kAddRefused;
  // frame::codes::kBlankID (a blank id); the serial rules' and the values' codes of Create, and
  // frame::codes::kUniqueValueTaken also for two documents alike; model::codes::kLayoutFailed,
  // model::codes::kRowLayoutFailed, codes::kChangeTextFailed, errors::codes::kWriteFailed.
  virtual json::value SaveMany(const ctx::Context& c, InputParam& in) const = 0;
  // The document applied to the records the query selects; the number selected.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; 400 for a filter key the
  // record list refuses; the values' codes of Create, frame::codes::kUniqueValueTaken also for one
  // value over several records; errors::codes::kBadRequest (a time increment that is no number);
  // model::codes::kLayoutFailed, model::codes::kRowLayoutFailed, codes::kChangeTextFailed,
  // errors::codes::kWriteFailed.
  virtual int64_t UpdateMany(const ctx::Context& c, InputParam& in) const = 0;
  // The records of a model's record table (or of its archive copy, the model id followed
  // by "_@archive") the option selects, in one transaction; the number selected. The
  // batch writes act within the caller's edit scope: in-process services pass the root
  // user.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel; 400 for a filter key the
  // record list refuses; model::codes::kLayoutFailed; errors::codes::kWriteFailed.
  virtual int64_t DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::string& user_id, db::QueryOption option) const = 0;
  // Only checks that the model exists.
  // Codes: frame::codes::kBlankModelID, frame::codes::kNoSuchModel.
  virtual void Drop(const ctx::Context& c, const std::string& project, const std::string& table) const = 0;
  // {"addPermission": true or false}.
  // Codes: codes::kNoModelDefinition (no such model), codes::kAddRefused (the caller may not add).
  virtual json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& table,
                                const std::string& user_id) const = 0;
  // Gives the record the id under the document's "id", with its links, the caller's focus
  // row and its per-asset row, in one transaction.
  // Codes: codes::kNoNewID (no new id, or an empty one), codes::kNewIDNotText;
  // frame::codes::kBlankModelID, frame::codes::kNoSuchModel; 401 (errors::ErrNoPerm) outside the
  // caller's edit scope; errors::codes::kWriteFailed.
  virtual void Change(const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::string& id, const std::string& user_id, const json::object& doc) const = 0;

  // Store the document as it stands in a model's record table (or its archive copy): no
  // check, conversion, bookkeeping, log, message or flow. {"InsertedID"} for the create.
  // Each form first checks the table: frame::codes::kBlankModelID, frame::codes::kNoSuchModel for
  // a table that is no model's record table nor its archive copy.
  // Codes: those of the table check, frame::codes::kBlankID (a numeric id beyond the integer
  // range); the SQL client's failures pass unchanged.
  virtual json::object CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  json::object doc) const = 0;
  // Codes (each): those of the table check; the SQL client's failures pass unchanged.
  virtual void UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id, const json::object& doc) const = 0;
  virtual void ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id, const json::object& doc) const = 0;
  virtual void DeleteByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id) const = 0;
  // The number of records the option selected and removed.
  // Codes: those of the table check, 400 for a filter key the record list refuses,
  // model::codes::kLayoutFailed, errors::codes::kWriteFailed (none removed).
  virtual int64_t DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                 db::QueryOption option) const = 0;
  // {"InsertedIDs"}: every document in one transaction (a missing or null id gets a new
  // object id), or none.
  // Codes: those of the table check, frame::codes::kBlankID as for CreateByDB,
  // errors::codes::kWriteFailed (none stored).
  virtual json::object SaveManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                    std::vector<json::object> docs) const = 0;
  // Each document with a text "id" written over its record in one transaction, or none;
  // the length of the list.
  // Codes: those of the table check, errors::codes::kWriteFailed (none written).
  virtual int64_t UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                 const std::vector<json::object>& docs) const = 0;
};

}  // namespace record::write::logic
