/*
 * Reads InfluxDB 1.x query answers that arrive in pieces and may consist of several JSON objects
 * one after another. Feed drives an incremental parser and hands each completed object to Take,
 * which turns it into statement results, counts their values and lets Merge join the parts of a
 * split result. Errors found on the way are only remembered; Finish, called once after the last
 * piece, raises them or gives up the results. ReadAnswer does both steps for a body held whole,
 * without a limit on values.
 */
#include "lib/tsdb/influxdb/answer.h"

#include <iterator>

#include <boost/json/value.hpp>


namespace tsdb::influxdb {

namespace {

std::string TextOf(const boost::json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

const boost::json::array* ArrayOf(const boost::json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_array() ? &it->value().get_array() : nullptr;
}

Series SeriesOf(boost::json::object& o) {
  Series s;
  s.name = TextOf(o, "name");
  if (auto it = o.find("tags"); it != o.end() && it->value().is_object()) {
    for (const auto& [k, v] : it->value().get_object()) {
      // Tags and column names that are not strings are kept as their JSON text, so the number 5
      // becomes "5".
      s.tags[std::string(k)] = v.is_string() ? std::string(v.get_string()) : json::Marshal(v);
    }
  }
  if (const auto* cols = ArrayOf(o, "columns")) {
    for (const auto& c : *cols) s.columns.push_back(c.is_string() ? std::string(c.get_string()) : json::Marshal(c));
  }
  if (auto it = o.find("values"); it != o.end() && it->value().is_array()) {
    for (auto& row : it->value().get_array()) {
      // Rows are moved out of the parsed answer, which is discarded afterwards; entries that are
      // not arrays are skipped.
      if (row.is_array()) s.values.push_back(std::move(row.get_array()));
    }
  }
  if (auto it = o.find("partial"); it != o.end() && it->value().is_bool()) s.partial = it->value().get_bool();
  return s;
}

}  // namespace

bool AnswerReader::Feed(std::string_view piece) {
  while (!piece.empty() && !broken_) {
    if (!started_) {
      // White space between objects must not start a new one: a newline after the last object
      // would otherwise look to Finish like an answer cut short.
      const size_t text = piece.find_first_not_of(" \t\r\n");
      if (text == std::string_view::npos) break;
      piece.remove_prefix(text);
      started_ = true;
    }
    boost::system::error_code ec;
    const size_t used = parser_.write_some(piece.data(), piece.size(), ec);
    if (ec) {
      broken_ = true;
      break;
    }
    piece.remove_prefix(used);
    if (parser_.done()) {
      Take(parser_.release());
      parser_.reset();
      started_ = false;
      // The limit is tested after each whole object, and 0 means none. False tells the caller to
      // stop feeding; Finish then throws TooManyValues.
      if (max_values_ > 0 && values_ > max_values_) return false;
    }
  }
  return true;
}

void AnswerReader::Take(boost::json::value answer) {
  ++objects_;
  if (!answer.is_object()) {
    not_object_ = true;
    return;
  }
  auto& top = answer.get_object();
  if (std::string error = TextOf(top, "error"); !error.empty() && error_.empty()) error_ = std::move(error);
  auto it = top.find("results");
  if (it == top.end() || !it->value().is_array()) return;
  for (auto& r : it->value().get_array()) {
    if (!r.is_object()) continue;
    auto& o = r.get_object();
    StatementResult out;
    if (auto id = o.find("statement_id"); id != o.end() && id->value().is_int64()) out.statement_id = id->value().get_int64();
    out.error = TextOf(o, "error");
    if (auto s = o.find("series"); s != o.end() && s->value().is_array()) {
      for (auto& series : s->value().get_array()) {
        if (!series.is_object()) continue;
        out.series.push_back(SeriesOf(series.get_object()));
        for (const auto& row : out.series.back().values) values_ += int64_t(row.size());
      }
    }
    if (const auto* messages = ArrayOf(o, "messages")) {
      for (const auto& m : *messages) {
        if (m.is_object()) out.messages.push_back({TextOf(m.get_object(), "level"), TextOf(m.get_object(), "text")});
      }
    }
    const auto partial = o.find("partial");
    Merge(std::move(out), partial != o.end() && partial->value().is_bool() && partial->value().get_bool());
  }
}

void AnswerReader::Merge(StatementResult result, bool partial) {
  // A result continues the previous one only if that was marked partial and has the same statement
  // id.
  const bool continues = last_partial_ && !results_.empty() && results_.back().statement_id == result.statement_id;
  last_partial_ = partial;
  if (!continues) {
    results_.push_back(std::move(result));
    return;
  }
  StatementResult& to = results_.back();
  if (!result.error.empty()) {
    // An error replaces the rows gathered so far, so a failed statement keeps no half result.
    to = std::move(result);
    return;
  }
  size_t merged = 0;
  if (!to.series.empty()) {
    Series& last = to.series.back();
    // Leading series with the name and tags of the last one extend it: two rows of cpu followed by
    // a part with three give one series of five. The first that differs ends the loop, and the
    // rest are appended as they are.
    for (; merged < result.series.size(); ++merged) {
      Series& part = result.series[merged];
      if (part.name != last.name || part.tags != last.tags) break;
      std::move(part.values.begin(), part.values.end(), std::back_inserter(last.values));
    }
  }
  std::move(result.series.begin() + long(merged), result.series.end(), std::back_inserter(to.series));
  std::move(result.messages.begin(), result.messages.end(), std::back_inserter(to.messages));
}

std::vector<StatementResult> AnswerReader::Finish() {
  if (max_values_ > 0 && values_ > max_values_) throw TooManyValues(values_, max_values_);
  // An object cut short fails here and counts as broken. A bare number such as 12 is complete only
  // when the input ends, so it reaches Take here and is refused below as no object.
  if (started_ && !broken_) {
    boost::system::error_code ec;
    parser_.finish(ec);
    if (ec || !parser_.done()) {
      broken_ = true;
    } else {
      Take(parser_.release());
    }
  }
  if (broken_ || objects_ == 0) throw Error("时序数据库的应答不是JSON");
  if (not_object_) throw Error("时序数据库的应答不是JSON对象");
  if (!error_.empty()) throw Error(error_);
  for (const auto& r : results_) {
    if (!r.error.empty()) throw Error(r.error);
  }
  // Moves the results out, so a second call would not return them again.
  return std::move(results_);
}

std::vector<StatementResult> ReadAnswer(std::string_view body) {
  AnswerReader reader(0);
  reader.Feed(body);
  return reader.Finish();
}

}  // namespace tsdb::influxdb
