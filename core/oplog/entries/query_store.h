// The log's list reads: a page of entries with the records their projection names (each
// kind read once for the whole page), the grouped read, and the document form whose users
// carry their departments per department-type model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/oplog/logic.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace dashboard::store {
class Reads;
}
namespace model::store {
class Reads;
}
namespace user::store {
class Reads;
}

namespace oplog::store {

struct LogPage {
  int64_t count = 0;  // when the option asks for it ("withCount", "withoutBody")
  std::vector<json::object> entries;
};

struct QueryDeps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const user::store::Reads> users;
  std::shared_ptr<const dashboard::store::Reads> dashboards;
  std::shared_ptr<const model::store::Reads> models;
  logic::Relations relations;  // the warnings and flows of the platform's services
  std::string table = "log";   // the log, or its archive copy "log_archive"
};

class LogQuery {
 public:
  explicit LogQuery(QueryDeps deps) : deps_(std::move(deps)) {}
  virtual ~LogQuery() = default;

  // The page of entries as log documents. A projection key "user", "confirmUser",
  // "warning", "flow", "dashboard", "report", "table", "tableData", "department", "event",
  // "eventHandler" or "nodes", bare or followed by "." and a field, attaches that record
  // with the fields named; a record read fails the query with its own code, except the
  // reports (none attached) and one model's records (that model's entries go without).
  // Users never carry their secrets.
  virtual LogPage Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // The grouped rows as the client reads them.
  virtual LogPage QueryGroup(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  // As Query, less "department", "event" and "eventHandler"; each user comes with its
  // departments under the id of each department-type model.
  virtual LogPage QueryV2(const ctx::Context& c, const std::string& project, db::QueryOption option) const;

 private:
  LogPage Read(const ctx::Context& c, const std::string& project, db::QueryOption option, bool second_form) const;

  QueryDeps deps_;
};

}  // namespace oplog::store
