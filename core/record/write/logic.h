// The record writes other domains and the fronts call: create and change one record of a
// model with its typed row, serial numbers, unique values, parent links, operation log,
// broker messages and flow starts, and the storage-only forms of other services.
// Failures are thrown as errors::ResponseError.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

// One write as the fronts hand it over.
struct InputParam {
  std::string project;
  std::string remote_addr;
  std::string user_id;
  // "service" marks a call between services: no operation log, and on update no flow.
  std::string request_type = "user";
  std::string table_id;  // the model id, which names its record table
  std::string id;        // the record id (updates)
  json::object doc;      // the record; changed in place
  bool archive = false;  // the restore of an archived record
};

class Records {
 public:
  virtual ~Records() = default;
  // {"InsertedID": the record id}, or {"addPermission": false} when the model's creator
  // no longer exists (nothing is stored then); for a model whose records a data source
  // keeps, the data service's answer.
  virtual json::value Create(const ctx::Context& c, InputParam& in) const = 0;
  virtual void Update(const ctx::Context& c, InputParam& in) const = 0;
  // Store the document as it stands in a model's record table (or its archive copy): no
  // check, conversion, bookkeeping, log, message or flow. {"InsertedID"} for the create.
  virtual json::object CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  json::object doc) const = 0;
  virtual void UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::string& id, const json::object& doc) const = 0;
};

}  // namespace record::write::logic
