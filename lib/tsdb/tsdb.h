// The time-series store as the service sees it: one interface over the backend chosen at
// start-up (lib/tsdb/factory.h), the write row and the statement-result shape every backend
// answers in (that of an InfluxDB 1.x query answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace tsdb {

// One point of one record at one instant.
struct Row {
  std::string table_name;      // the model id
  std::string sub_table_name;  // the record id (backends with one table per record)
  std::chrono::system_clock::time_point ts;
  std::map<std::string, std::string> tags;
  json::object fields;  // data-point id -> value
};

struct Series {
  std::string name;
  std::map<std::string, std::string> tags;
  std::vector<std::string> columns;
  std::vector<json::array> values;  // each positional against `columns`
  bool partial = false;
};

struct Message {
  std::string level, text;
};

struct StatementResult {
  int64_t statement_id = 0;
  std::vector<Series> series;
  std::vector<Message> messages;
  std::string error;  // empty when the statement succeeded
};

// A failure of the store or of the exchange with it. The text never carries the store's
// credentials.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer holding more values than the caller's cap; reading stopped there.
class TooManyValues : public Error {
 public:
  TooManyValues(int64_t count, int64_t cap);
  int64_t count() const { return count_; }
  int64_t cap() const { return cap_; }

 private:
  int64_t count_, cap_;
};

class TSDB {
 public:
  virtual ~TSDB() = default;
  // Runs a statement text (several joined by ";") in the backend's language for the
  // project; one result per statement. More than `max_values` values in the answer
  // (0: no cap) throws TooManyValues.
  virtual std::vector<StatementResult> Query(const std::string& project, const std::string& statement,
                                             int64_t max_values = 0) = 0;
  // The field keys of the model's series, each with its type names.
  virtual std::map<std::string, std::vector<std::string>> QueryField(const std::string& project,
                                                                     const std::string& model_id) = 0;
  virtual std::vector<StatementResult> QueryFilter(const std::string& project, const std::vector<json::object>& filters) = 0;
  // Stores the rows; the first row that cannot be written fails the call before anything
  // is sent.
  virtual void Write(const std::string& project, const std::vector<Row>& rows) = 0;
};

// The series in the answer's JSON shape: "name", "tags", "columns", "values" and
// "partial", each left out when empty or false.
json::object SeriesJson(const Series& s);
// The same, the rows moved out of the series.
json::object SeriesJson(Series&& s);

}  // namespace tsdb
