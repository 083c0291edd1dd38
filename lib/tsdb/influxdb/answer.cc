#include "lib/tsdb/influxdb/answer.h"

#include <boost/json/value.hpp>

#include "lib/format/sprintf.h"

namespace tsdb::influxdb {

namespace {

// {"results":[{"series":[{"values":[[ v, v ]]}]}]}: the values of the rows stand at depth 7.
constexpr int kRowDepth = 7;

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
      s.tags[std::string(k)] = v.is_string() ? std::string(v.get_string()) : json::Marshal(v);
    }
  }
  if (const auto* cols = ArrayOf(o, "columns")) {
    for (const auto& c : *cols) s.columns.push_back(c.is_string() ? std::string(c.get_string()) : json::Marshal(c));
  }
  if (auto it = o.find("values"); it != o.end() && it->value().is_array()) {
    for (auto& row : it->value().get_array()) {
      if (row.is_array()) s.values.push_back(std::move(row.get_array()));
    }
  }
  if (auto it = o.find("partial"); it != o.end() && it->value().is_bool()) s.partial = it->value().get_bool();
  return s;
}

}  // namespace

void AnswerReader::Count(std::string_view piece) {
  for (char ch : piece) {
    if (in_text_) {
      if (escaped_) {
        escaped_ = false;
      } else if (ch == '\\') {
        escaped_ = true;
      } else if (ch == '"') {
        in_text_ = false;
      }
      continue;
    }
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
    if (depth_ == kRowDepth && expect_value_ && ch != ']') {
      ++values_;
      expect_value_ = false;
    }
    switch (ch) {
      case '"':
        in_text_ = true;
        break;
      case '[':
      case '{':
        ++depth_;
        expect_value_ = depth_ == kRowDepth && ch == '[';
        break;
      case ']':
      case '}':
        --depth_;
        break;
      case ',':
        expect_value_ = depth_ == kRowDepth;
        break;
      default:
        break;
    }
  }
}

bool AnswerReader::Feed(std::string_view piece) {
  Count(piece);
  if (max_values_ > 0 && values_ > max_values_) return false;
  if (!broken_) {
    boost::system::error_code ec;
    parser_.write(piece.data(), piece.size(), ec);
    if (ec) broken_ = true;
  }
  return true;
}

std::vector<StatementResult> AnswerReader::Finish() {
  if (max_values_ > 0 && values_ > max_values_) throw TooManyValues(values_, max_values_);
  boost::system::error_code ec;
  if (!broken_) parser_.finish(ec);
  if (broken_ || ec || !parser_.done()) throw Error("时序数据库的应答不是JSON");
  boost::json::value answer = parser_.release();
  if (!answer.is_object()) throw Error("时序数据库的应答不是JSON对象");
  auto& top = answer.get_object();
  if (std::string error = TextOf(top, "error"); !error.empty()) throw Error(error);
  std::vector<StatementResult> results;
  if (auto it = top.find("results"); it != top.end() && it->value().is_array()) {
    for (auto& r : it->value().get_array()) {
      if (!r.is_object()) continue;
      auto& o = r.get_object();
      StatementResult out;
      if (auto id = o.find("statement_id"); id != o.end() && id->value().is_int64()) out.statement_id = id->value().get_int64();
      out.error = TextOf(o, "error");
      if (auto s = o.find("series"); s != o.end() && s->value().is_array()) {
        for (auto& series : s->value().get_array()) {
          if (series.is_object()) out.series.push_back(SeriesOf(series.get_object()));
        }
      }
      if (const auto* messages = ArrayOf(o, "messages")) {
        for (const auto& m : *messages) {
          if (m.is_object()) out.messages.push_back({TextOf(m.get_object(), "level"), TextOf(m.get_object(), "text")});
        }
      }
      results.push_back(std::move(out));
    }
  }
  for (const auto& r : results) {
    if (!r.error.empty()) throw Error(r.error);
  }
  return results;
}

std::vector<StatementResult> ReadAnswer(std::string_view body) {
  AnswerReader reader(0);
  reader.Feed(body);
  return reader.Finish();
}


}  // namespace tsdb::influxdb
