// The answer of an InfluxDB 1.x query, read piece by piece as it streams in: the values of
// its series rows are counted as they come, so that an answer past the caller's cap stops
// being read at once.
#pragma once

#include <boost/json/stream_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tsdb/tsdb.h"

namespace tsdb::influxdb {

class AnswerReader {
 public:
  explicit AnswerReader(int64_t max_values) : max_values_(max_values) {}

  // Takes the next piece; false once the values passed the cap (stop reading).
  bool Feed(std::string_view piece);
  // The results of a whole answer. Throws TooManyValues past the cap, Error for text that
  // is no answer, and Error with the answer's own error text ("error" of the answer, else
  // of the first statement that has one).
  std::vector<StatementResult> Finish();

  int64_t values() const { return values_; }

 private:
  void Count(std::string_view piece);

  int64_t max_values_;
  int64_t values_ = 0;
  boost::json::stream_parser parser_;
  bool broken_ = false;
  // The scanner's state: nesting depth, inside a text, after a backslash, and whether the
  // next token at row depth starts a value.
  int depth_ = 0;
  bool in_text_ = false, escaped_ = false, expect_value_ = false;
};

// The results of a whole answer text (AnswerReader without a cap).
std::vector<StatementResult> ReadAnswer(std::string_view body);

}  // namespace tsdb::influxdb
