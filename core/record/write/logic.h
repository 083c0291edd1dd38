// The record writes other domains and the fronts call: create, change, replace and delete
// records of a model one by one or in batches, with their typed rows, serial numbers,
// unique values, parent links, focus flags, per-asset rows, department links, operation
// log, broker messages and flow starts; the add check and the id change; and the
// storage-only forms of other services. Failures are thrown as errors::ResponseError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record/write/input_param.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

class Records {
 public:
  virtual ~Records() = default;
  // {"InsertedID": the record id}, or {"addPermission": false} when the model's creator
  // no longer exists (nothing is stored then); for a model whose records a data source
  // keeps, the data service's answer.
  virtual json::value Create(const ctx::Context& c, InputParam& in) const = 0;
  virtual void Update(const ctx::Context& c, InputParam& in) const = 0;
  // The document becomes the record: properties it leaves out are written as null. An id
  // no record holds stores a new record (for a caller who may add).
  virtual void Replace(const ctx::Context& c, InputParam& in) const = 0;
  // The record with its links, focus flag, per-asset row and department references;
  // ErrNotFound when there is none.
  virtual void Delete(const ctx::Context& c, const InputParam& in) const = 0;
  // {"InsertedIDs": the ids in document order}, all stored in one transaction or none; or
  // {"addPermission": false} as for Create.
  virtual json::value SaveMany(const ctx::Context& c, InputParam& in) const = 0;
  // The document applied to the records the query selects; the number selected.
  virtual int64_t UpdateMany(const ctx::Context& c, InputParam& in) const = 0;
  // The records of a model's record table (or of its archive copy, the model id followed
  // by "_@archive") the option selects, in one transaction; the number selected. The
  // batch writes act within the caller's edit scope: in-process services pass the root
  // user.
  virtual int64_t DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::string& user_id, db::QueryOption option) const = 0;
  // Only checks that the model exists.
  virtual void Drop(const ctx::Context& c, const std::string& project, const std::string& table) const = 0;
  // {"addPermission": true or false}; codes::kNoModelDefinition for no such model,
  // codes::kAddRefused when the caller may not add.
  virtual json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& table,
                                const std::string& user_id) const = 0;
  // Gives the record the id under the document's "id", with its links, the caller's focus
  // row and its per-asset row, in one transaction.
  virtual void Change(const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::string& id, const std::string& user_id, const json::object& doc) const = 0;

  // Store the document as it stands in a model's record table (or its archive copy): no
  // check, conversion, bookkeeping, log, message or flow. {"InsertedID"} for the create.
  virtual json::object CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  json::object doc) const = 0;
  virtual void UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id, const json::object& doc) const = 0;
  virtual void ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id, const json::object& doc) const = 0;
  virtual void DeleteByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id) const = 0;
  // The number of records the option selected and removed.
  virtual int64_t DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                 db::QueryOption option) const = 0;
  // {"InsertedIDs"}: every document in one transaction (a missing or null id gets a new
  // object id), or 400/errors::codes::kWriteFailed and none.
  virtual json::object SaveManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                    std::vector<json::object> docs) const = 0;
  // Each document with a text "id" written over its record in one transaction, or
  // 400/errors::codes::kWriteFailed and none; the length of the list.
  virtual int64_t UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                 const std::vector<json::object>& docs) const = 0;
};

}  // namespace record::write::logic
