// One record write as the fronts hand it to the record writes' face (logic.h): the pieces
// of the writes take it without the face.
#pragma once

#include <string>
#include <vector>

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

}  // namespace record::write::logic
