// The TDengine backend over its REST interface (DriverName "taosRestful", Addr
// "user:password@http(host:port)/"): each statement one POST of "/rest/sql" with Basic
// credentials. One database per project, one super table per model (timestamp column
// `ts`, tags `id` and `department`), one sub table per record created by the insert.
// Databases, tables and columns are made as rows arrive; the columns seen are cached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/tsdb/answer_text.h"
#include "lib/tsdb/settings.h"
#include "lib/tsdb/tdengine/answer.h"
#include "lib/tsdb/tsdb.h"

namespace http_client {
class Client;
}

namespace tsdb::tdengine {

class TDengine final : public TSDB {
 public:
  // Checks the driver and address and creates the configured database (within
  // `timeout_seconds`, 0: no limit); throws Error naming what failed, never the password.
  TDengine(settings::TDengine config, std::string db_name, int64_t max_conn, int64_t timeout_seconds);
  ~TDengine() override;

  std::vector<StatementResult> Query(const std::string& project, const std::string& statement,
                                     int64_t max_values = 0) override;
  std::map<std::string, std::vector<std::string>> QueryField(const std::string& project,
                                                             const std::string& model_id) override;
  std::vector<StatementResult> QueryFilter(const std::string& project, const std::vector<json::object>& filters) override;
  // Rows in batches of WriteBatchSize (0: 10), at most MaxConn batches of all callers in
  // flight. A row that cannot be written is left out; the others are written, then the
  // call throws Error naming the rows left out. A row needs the tag `id`.
  void Write(const std::string& project, const std::vector<Row>& rows) override;

  // One statement; a refusal of the store throws Error with its text.
  Answer Exec(const std::string& statement, std::chrono::milliseconds timeout);

 private:
  using Columns = std::map<std::string, std::string>;  // column -> type text
  void VerifyDatabase(const std::string& project);
  // The column check of one row, under columns_lock_.
  void VerifyColumns(const std::string& project, const Row& row);
  // The row's part of the insert statement.
  std::string InsertPart(const std::string& project, const Row& row);
  void InsertBatch(const std::string& project, const std::vector<const Row*>& batch, std::vector<std::string>& left_out);

  settings::TDengine cfg_;
  std::string database_, base_url_, authorization_;
  int64_t max_conn_, batch_size_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<http_client::Client> http_;

  std::mutex columns_lock_;
  std::map<std::string, std::map<std::string, Columns>> columns_;  // project -> model -> columns

  std::mutex slots_lock_;
  std::condition_variable slots_cv_;
  int64_t in_flight_ = 0;
};

// Names the store reads: letters, digits and "_".
bool IsIdentifierForm(std::string_view id);
// "`name`" with backticks doubled.
std::string QuoteIdentifier(std::string_view name);
// "'text'" with "'" and "\" escaped by "\".
std::string QuoteText(std::string_view text);
// The text cells of answers are changed as the other backends change theirs.
using tsdb::AnswerText;

}  // namespace tsdb::tdengine
