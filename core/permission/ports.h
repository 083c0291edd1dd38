// What the permission logic takes from its neighbours that have no home of their own yet:
// the record reads of the table-data queries, the model reads, the dashboard read and the
// login-information hash of the user cache. Each is a narrow interface; the module binds
// the real objects as they land, tests bind doubles that read the real tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace permission::logic {

// One record read of a model as a user: the query both parsed and as its JSON text.
struct InputParam {
  std::string project_id;
  std::string user_id;
  std::string table_id;
  std::string query_string;
  db::QueryOption query;
};

struct Records {
  int64_t total = 0;
  std::vector<json::object> records;
};

// The records of a model as stored, read through its record layout with list and
// document fields decoded: no view scope. The record reads of the store tier bind it; the
// permission module answers `RecordQuery` over it.
class StoredRecords {
 public:
  virtual ~StoredRecords() = default;
  // Nothing for a model that does not exist.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                          const std::string& table_id, db::QueryOption option) const = 0;
};

// The table-data record reads: records of a model as a user (the root user and
// administrators read unfiltered, anybody else through the model's view scope) and the
// model list as a user.
class RecordQuery {
 public:
  virtual ~RecordQuery() = default;
  virtual Records Query(const ctx::Context& c, const InputParam& param) const = 0;
  virtual Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                   db::QueryOption option) const = 0;
};

// The model reads: the department-type models ("id", "title", "schema"), model documents by
// query option, and models with their feature columns as stored (JSON texts).
class ModelReads {
 public:
  virtual ~ModelReads() = default;
  virtual std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const = 0;
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                          db::QueryOption option) const = 0;
  // The models of the option, each with the feature columns the definition's "function"
  // lists; answers the total the option asks for. The projection is rewritten in place.
  virtual int64_t QueryDynamic(const ctx::Context& c, const std::string& project, db::QueryOption& option,
                               const json::object& definition, std::vector<json::object>* docs) const = 0;
  // One model with the feature columns of its own feature list; errors::ErrNotFound when
  // there is no such model.
  virtual json::object GetDynamic(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
};

// The dashboard rows by query option (their "user" column is the owner).
class DashboardReads {
 public:
  virtual ~DashboardReads() = default;
  virtual std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                         db::QueryOption option) const = 0;
};

// The login information of each user, one field per user id of the hash
// "{project}:loginInfo". GetLogin answers an empty document when nothing is stored and
// throws when the cache fails or holds text that is not a JSON object.
class LoginCache {
 public:
  virtual ~LoginCache() = default;
  virtual json::object GetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id) const = 0;
  virtual void SetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const json::object& info) const = 0;
};

}  // namespace permission::logic
