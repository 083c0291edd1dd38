// The answer of an InfluxDB 1.x query, read piece by piece as it streams in. The client asks
// for chunked answers: one JSON object per chunk of at most 10,000 rows, a result marked
// "partial" while more of its statement follows. Each chunk is read as it arrives, its
// values counted (an answer past the caller's cap stops being read after that chunk) and its
// rows moved onto the statement's result, as influxd itself merges the chunks of an answer
// it does not chunk: rows of the same series (name and tags) appended to the last series,
// messages appended, a statement's error replacing what came before. An answer of one
// object (not chunked) reads the same way.
#pragma once

#include <boost/json/stream_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tsdb/tsdb.h"

namespace tsdb::influxdb {

// The rows per chunk the client asks for: influxd's own when it does not chunk, so that the
// merged chunks give exactly the answer it would have sent whole (its series "partial"
// flags included).
inline constexpr int kChunkRows = 10000;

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
  void Take(boost::json::value answer);
  void Merge(StatementResult result, bool partial);

  int64_t max_values_;
  int64_t values_ = 0;
  boost::json::stream_parser parser_;
  bool started_ = false;  // the parser holds the start of an object
  bool broken_ = false;   // text that is no JSON
  bool not_object_ = false;
  size_t objects_ = 0;
  std::string error_;  // the first answer-wide "error"
  std::vector<StatementResult> results_;
  bool last_partial_ = false;  // the last result has more chunks to come
};

// The results of a whole answer text (AnswerReader without a cap).
std::vector<StatementResult> ReadAnswer(std::string_view body);

}  // namespace tsdb::influxdb
