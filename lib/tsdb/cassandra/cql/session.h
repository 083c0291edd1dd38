// The connections to the store's nodes, opened on first use (a number per node), and the
// statements run over them: queries read page by page, statements prepared once each
// with their ids kept, and unlogged batches of prepared statements whose values are
// written by the types the store gave for their variables.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/tsdb/cassandra/cql/connection.h"
#include "lib/tsdb/tsdb.h"

namespace cql {

struct SessionOptions {
  std::vector<std::pair<std::string, int>> hosts;  // host and port
  int connections_per_host = 1;
  ConnectOptions connection;  // host and port are taken from `hosts`
  Consistency consistency = Consistency::kQuorum;
  int32_t page_size = 5000;
};

struct Statement {
  std::string text;  // with "?" for each value
  std::vector<json::value> values;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();

  // Runs one statement; the rows of every page, read while the store has more, up to
  // `max_values` cells (0: no cap), past which it throws tsdb::TooManyValues. A statement that
  // answers no rows answers a Result of its own kind.
  Result Query(const std::string& text, int64_t max_values = 0);
  // The statement prepared on the connection, or its id kept from earlier.
  Prepared Prepare(const std::string& text);
  // One unlogged batch of the statements, each prepared once. An UNPREPARED answer
  // prepares that statement again and sends the batch once more. A value that does not
  // fit its variable's type throws std::invalid_argument naming the statement.
  void Batch(const std::vector<Statement>& statements);

  // Connections opened so far (for tests: nothing opens before the first use).
  int64_t opened() const { return opened_.load(); }

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<Connection> connection;
  };
  // A live connection, opened on first use; the nodes in turn.
  std::shared_ptr<Connection> Take();
  // Runs the work on a connection; once more on a new one when the store had closed it.
  template <class Work>
  auto OnConnection(Work work);
  Result QueryOn(Connection& c, const std::string& text, int64_t max_values);
  void BatchOn(Connection& c, const std::vector<Statement>& statements);
  Prepared PrepareOn(Connection& c, const std::string& text, bool again);
  std::string BatchBodyOf(Connection& c, const std::vector<Statement>& statements, std::vector<Prepared>& prepared);

  SessionOptions options_;
  std::vector<std::unique_ptr<Slot>> slots_;  // connections_per_host for each host
  std::atomic<uint64_t> next_{0};
  std::atomic<int64_t> opened_{0};
  std::mutex prepared_mutex_;
  std::map<std::string, Prepared> prepared_;
};

}  // namespace cql
