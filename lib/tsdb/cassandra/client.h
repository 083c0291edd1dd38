// The Cassandra backend over the service's own CQL v4 codec (lib/tsdb/cassandra/cql):
// one keyspace (DBName) for every project, one table per project and model,
// "s_<project>_<model>" (the table the history reads name), with the columns `id` (the
// record id), `time` and one column per data point, made and widened as rows arrive.
// Connections are opened on the first statement; the columns seen are cached.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace cql {
class Session;
}

namespace tsdb::cassandra {

class Cassandra final : public TSDB {
 public:
  // Reads the addresses ("host" or "host:port", 9042 by default) and the consistency
  // level (upper-cased; empty: QUORUM); a setting that names neither throws Error naming
  // it. MaxConn connections per host (0: 1); `timeout_seconds` bounds each dial and each
  // statement (0: no limit). The password goes only into the login's answer.
  Cassandra(settings::Cassandra config, std::string keyspace, int64_t max_conn, int64_t timeout_seconds);
  ~Cassandra() override;

  // One CQL statement: the answer's columns in order and its rows as one series, text
  // cells changed as AnswerText says; read page by page up to `max_values`.
  std::vector<StatementResult> Query(const std::string& project, const std::string& statement,
                                     int64_t max_values = 0) override;
  // Empty: the service never asks this backend.
  std::map<std::string, std::vector<std::string>> QueryField(const std::string& project,
                                                             const std::string& model_id) override;
  // An empty list.
  std::vector<StatementResult> QueryFilter(const std::string& project, const std::vector<json::object>& filters) override;
  // One unlogged batch of prepared inserts. A row whose columns do not fit (a value of
  // another type than its column, an unknown kind, a failed table change) is left out and
  // logged; the others are written, then the call throws Error naming the rows left out.
  void Write(const std::string& project, const std::vector<Row>& rows) override;

  // Connections opened so far.
  int64_t opened() const;

 private:
  using Columns = std::map<std::string, std::string>;  // column -> type name
  // The column check of one row, creating or widening its table.
  void VerifyColumns(const std::string& table, const Row& row);
  void AddColumn(const std::string& table, const std::string& name, const std::string& type, const char* failure);

  std::unique_ptr<cql::Session> session_;
  std::mutex lock_;
  std::map<std::string, Columns> table_columns_;  // table -> its columns, once it exists
};

// Names the store's tables are made of: letters, digits and "_".
bool IsIdentifierForm(std::string_view id);
// "\"name\"" with '"' doubled.
std::string QuoteIdentifier(std::string_view name);
// The table of a project's model: "s_" + project id + "_" + model id; Error for an id that
// is not of the identifier form.
std::string TableOf(const std::string& project, const std::string& model_id);

}  // namespace tsdb::cassandra
