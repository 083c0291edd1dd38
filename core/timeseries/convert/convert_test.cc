// The history conversion against the form it replaced, kept here as the oracle: the point
// settings read for every value and each value printed with "%.*f" and read back, the
// rows copied into the answer. Over a table of every value kind, rounding rule, null and
// gap row, grouped series and both series layouts, the answers must be the same bytes.
#include "core/timeseries/convert/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "lib/util/numbers.h"

namespace timeseries::convert {
namespace {

// ---- the oracle: the conversion as it was ----

std::string OldText(const json::object& o, std::string_view key) {
  const auto* v = PointMember(o, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

util::tagvalue::ShowSetting OldShow(const json::object& point) {
  util::tagvalue::ShowSetting s;
  const auto* show = PointMember(point, "showSetting");
  if (!show || !show->is_object()) return s;
  s.unit = OldText(show->get_object(), "unit");
  s.policy = OldText(show->get_object(), "policy");
  if (const auto* f = PointMember(show->get_object(), "fixed"); f && f->is_number()) s.fixed = f->to_number<double>();
  return s;
}

// Reads the value before the settings, so a text or null returns before "fixed" is looked at;
// PointFormat reaches the same result by holding back its error until a number comes. Run time is
// tried before "fixed", as there.
json::value OldFormatPointValue(const json::object& point, const json::value& value) {
  double number = 0;
  try {
    number = util::tagvalue::GetFloatNumber(value);
  } catch (const std::exception&) {
    return value;
  }
  if (OldText(point, "statsMethod") == "runtime") {
    try {
      return util::tagvalue::FormatRuntimeUnit(number, OldShow(point));
    } catch (const std::exception&) {
      return value;
    }
  }
  if (const auto* fixed = PointMember(point, "fixed"); fixed && !fixed->is_null()) {
    double digits = 0;
    try {
      digits = util::tagvalue::GetFloatNumber(*fixed);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("转换小数字位为数字失败:") + e.what());
    }
    const int n = int(std::trunc(digits));
    if (n < 0 || n > 30) return value;
    // Room for the longest text: a double has up to 309 digits before the point, and with a sign,
    // the point, 30 decimals and the terminator that makes 342 bytes.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", n, number);
    // Reading the text back gives the double nearest to the rounded decimal: 1.005 is stored
    // slightly below its written value, so two decimals print 1.00 and read back as 1.
    return std::strtod(buf, nullptr);
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", number);
  return std::strtod(buf, nullptr);
}

// Shares PointMember, UpperId, Utc8Text, GetFloatNumber and FormatRuntimeUnit with the code under
// test, so the comparison covers the column lookup, decimal rounding and answer assembly built on
// them.
class Oracle {
 public:
  Oracle(const json::array& points, const AliasMap& aliases) : aliases_(aliases) {
    for (const auto& p : points) table_[UpperId(OldText(p.as_object(), "id"))] = p.as_object();
  }

  // Follows the steps of Converter::FormatSeries, but keeps a pointer to each column's point and
  // reads its settings again for each cell.
  void FormatSeries(tsdb::Series& s, const std::string& model_id, bool time_column) const {
    const auto time_at = std::find(s.columns.begin(), s.columns.end(), "time");
    const size_t time_index = size_t(time_at - s.columns.begin());
    if (time_column && time_at != s.columns.end()) {
      for (auto& row : s.values) {
        if (time_index < row.size() && row[time_index].is_int64()) row[time_index] = Utc8Text(row[time_index].get_int64());
      }
    }
    std::vector<const json::object*> column_points(s.columns.size(), nullptr);
    for (size_t i = 0; i < s.columns.size(); ++i) {
      if (s.columns[i] == "time") continue;
      auto it = table_.find(UpperId(s.columns[i]));
      if (it == table_.end()) {
        if (auto a = aliases_.find(model_id + "|" + s.columns[i]); a != aliases_.end()) it = table_.find(UpperId(a->second));
      }
      if (it != table_.end()) column_points[i] = &it->second;
    }
    for (auto& row : s.values) {
      if (row.size() != s.columns.size()) continue;
      for (size_t i = 0; i < row.size(); ++i) {
        if (column_points[i] != nullptr) row[i] = OldFormatPointValue(*column_points[i], row[i]);
      }
    }
  }

  // Takes the results by value, since formatting changes rows in place and the caller needs them
  // unformatted for its other comparisons.
  json::array Plain(std::vector<tsdb::StatementResult> results, const std::string& model) const {
    json::array out;
    for (auto& r : results) {
      if (!r.error.empty()) continue;
      json::value series;
      if (!r.series.empty()) {
        json::array rows;
        for (auto& s : r.series) {
          FormatSeries(s, model, true);
          rows.emplace_back(tsdb::SeriesJson(s));
        }
        series = std::move(rows);
      }
      out.emplace_back(json::object{{"series", std::move(series)}});
    }
    return out;
  }

  json::array Merged(std::vector<tsdb::StatementResult> results, const std::string& model) const {
    std::vector<json::array> joined;
    const std::vector<tsdb::Series>* last = nullptr;
    for (auto& r : results) {
      if (!r.error.empty()) continue;
      for (auto& s : r.series) {
        FormatSeries(s, model, true);
        for (const auto& row : s.values) joined.push_back(row);
      }
      if (!r.series.empty()) last = &r.series;
    }
    json::array rows;
    if (last != nullptr) {
      // The copy still holds each series' own formatted rows; replacing those of the first makes
      // the rows of further series appear twice, once in joined and once under their own series.
      std::vector<tsdb::Series> series = *last;
      series[0].values = std::move(joined);
      for (const auto& s : series) rows.emplace_back(tsdb::SeriesJson(s));
    }
    return json::array{json::object{{"series", std::move(rows)}}};
  }

 private:
  std::map<std::string, json::object> table_;
  const AliasMap& aliases_;
};

// ---- the table ----

class FixedPoints : public PointSource {
 public:
  // Answers record and model reads with one list, so the expected answer is the same with and
  // without a record id.
  explicit FixedPoints(json::array points) : points_(std::move(points)) {}
  json::array RecordPoints(const ctx::Context&, const std::string&, const std::string&, const std::string&) const override {
    return points_;
  }
  json::array ModelPoints(const ctx::Context&, const std::string&, const std::string&) const override { return points_; }

 private:
  json::array points_;
};

// Every rounding rule: a "fixed" count (whole, cut, zero, past the range, negative, null),
// three decimals by default, run times in each unit and policy, keys in another case.
const char* const kPoints = R"~([
  {"id":"fx2","fixed":2}, {"id":"fx0","fixed":0}, {"id":"fxcut","fixed":2.7}, {"id":"fxfar","fixed":40},
  {"id":"fxneg","fixed":-1}, {"id":"fxnull","fixed":null}, {"id":"fx30","fixed":30}, {"id":"three"},
  {"id":"RunH","statsMethod":"runtime","showSetting":{"unit":"h","policy":"ceil","fixed":1}},
  {"id":"runm","statsMethod":"runtime","showSetting":{"unit":"m","policy":"round","fixed":2}},
  {"id":"runs","statsMethod":"runtime","showSetting":{"unit":"s","policy":"floor"}},
  {"id":"rund","statsMethod":"runtime","showSetting":{"unit":"d","fixed":3}},
  {"id":"runx","statsMethod":"runtime","showSetting":{"unit":"xx"}},
  {"ID":"upper","FIXED":1}])~";

// THREE, runh and upper differ from the point table in the case of the id or of its key; avg has
// no point and is reached through the alias to fx2; other matches nothing and must come through
// unrounded.
const std::vector<std::string> kColumns = {"time", "fx2",  "fx0",  "fxcut", "fxfar", "fxneg", "fxnull", "fx30", "THREE",
                                           "runh", "runm", "runs", "rund",  "runx",  "upper", "avg",    "other"};

// Every value kind beside the numbers that round in interesting ways.
std::vector<json::value> Values() {
  // 2.5 and 0.125 are exact ties at zero and two decimals, 1.005 lies just under one, -0.0004
  // rounds to a negative zero, 9007199254740993 is 2^53 + 1 and fits no double, and the uint64 is
  // past int64, so ShowInPlace reads it through GetFloatNumber.
  std::vector<json::value> v = {json::value(nullptr), json::value("text"), json::value(true), json::value(uint64_t(18446744073709551615u)),
                                json::value(int64_t(0)), json::value(int64_t(-7)), json::value(int64_t(5400)),
                                json::value(int64_t(9007199254740993)), json::value(0.125), json::value(2.5), json::value(-2.5),
                                json::value(1.005), json::value(-0.0004), json::value(-0.0), json::value(1e22),
                                json::value(123456.789012345), json::value(0.1 + 0.2), json::value(1.7976931348623157e300),
                                json::value(4.9e-324), json::value(86399.99)};
  // The fixed seed makes each call return the same list, which matters because SeriesOf calls
  // Values anew for each series and a failure must be repeatable.
  std::mt19937_64 random(84);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  // Two of three are wide random numbers; the third sits near a tie at three decimals, as 1234 /
  // 1000 + 0.0005 = 1.2345, where tiny differences in rounding show.
  for (int i = 0; i < 300; ++i) v.emplace_back(i % 3 ? wide(random) : std::round(wide(random)) / 1000 + 0.0005);
  return v;
}

// Rows of the series: each value in every column, times as texts or epoch milliseconds, gap
// rows (a time and nulls) and a row of the wrong width, which is left as it is.
tsdb::Series SeriesOf(const std::string& name, std::map<std::string, std::string> tags, bool epoch_times, size_t offset) {
  tsdb::Series s;
  s.name = name;
  s.tags = std::move(tags);
  s.columns = kColumns;
  const auto values = Values();
  for (size_t r = 0; r < values.size(); ++r) {
    json::array row;
    if (epoch_times) {
      // Starts at 2023-01-01T00:00:00Z and steps one second per row.
      row.emplace_back(int64_t(1672531200000 + int64_t(r) * 1000));
    } else {
      row.emplace_back("2023-01-01T00:00:0" + std::to_string(r % 10) + "Z");
    }
    // Shifts the list by one per column, so over the 320 rows each column meets each of the 320
    // values once; offset makes the series of one statement differ.
    for (size_t c = 1; c < kColumns.size(); ++c) row.push_back(values[(r + c + offset) % values.size()]);
    s.values.push_back(std::move(row));
  }
  // Full width, so it is formatted cell by cell and its nulls must survive. Its time is a text
  // even among epoch times, which checks that only integers are rewritten.
  json::array gap{json::value("2023-02-01T00:00:00Z")};
  for (size_t c = 1; c < kColumns.size(); ++c) gap.emplace_back(nullptr);
  s.values.push_back(gap);
  // Two cells against 17 columns: 1.23456 must stay unrounded.
  s.values.push_back(json::array{json::value("2023-03-01T00:00:00Z"), json::value(1.23456)});
  return s;
}

// One statement's series as a layout names them: grouped (one series per tag value) or one.
std::vector<tsdb::StatementResult> Results(const std::string& measurement, bool epoch_times) {
  // Covers one series, two series and an error. The fourth result is the last with series and has
  // two, so the merged answer repeats the rows of its second: five series of 322 rows give 1610 in
  // the first and 322 in the second.
  std::vector<tsdb::StatementResult> results(4);
  results[0].series.push_back(SeriesOf(measurement, {}, epoch_times, 0));
  results[1].series.push_back(SeriesOf(measurement, {{"id", "r1"}}, epoch_times, 3));
  results[1].series.push_back(SeriesOf(measurement, {{"id", "r2"}}, epoch_times, 5));
  results[2].error = "a statement's own error";
  results[3].series.push_back(SeriesOf(measurement, {{"id", "r1"}, {"department", "D1"}}, epoch_times, 7));
  results[3].series.push_back(SeriesOf(measurement, {{"id", "r3"}, {"department", "D2"}}, epoch_times, 11));
  results[3].series.back().partial = true;
  return results;
}

// Runs eight combinations of measurement name, time form and record id through three conversions.
// The empty record id reads the model's points, r1 the record's.
TEST(HistoryConversion, AnswersTheBytesOfTheFormItReplaced) {
  const json::array points = json::Parse(kPoints).as_array();
  const AliasMap aliases = {{"m|avg", "fx2"}};
  const FixedPoints source(points);
  const Oracle oracle(points, aliases);
  const ctx::Context c;
  for (const std::string measurement : {"p_m", "m"}) {  // the shared layout and Sharding
    for (bool epoch_times : {false, true}) {
      for (const std::string record : {"", "r1"}) {
        SCOPED_TRACE(measurement + (epoch_times ? " epoch" : " texts") + " record " + record);
        const auto results = Results(measurement, epoch_times);
        const std::vector<std::string> records(results.size(), record), models(results.size(), "m");
        {
          Converter convert(source, c, "p", aliases);
          // A copy, because the conversion moves the rows out and the oracle needs the same input.
          auto mine = results;
          EXPECT_EQ(json::Marshal(json::value(convert.InfluxResultConvertMap(mine, records, models))),
                    json::Marshal(json::value(oracle.Plain(results, "m"))));
        }
        {
          Converter convert(source, c, "p", aliases);
          auto mine = results;
          EXPECT_EQ(json::Marshal(json::value(convert.InfluxResultConvertMapMoAndY(mine, records, models))),
                    json::Marshal(json::value(oracle.Merged(results, "m"))));
        }
        {
          Converter convert(source, c, "p", aliases);
          auto mine = results, theirs = results;
          convert.InfluxResultConvertMapTaos(mine, records, models);
          for (size_t i = 0; i < theirs.size(); ++i) {
            for (size_t k = 0; k < theirs[i].series.size(); ++k) {
              // False as in the in-place form, so epoch times must stay integers on both sides.
              oracle.FormatSeries(theirs[i].series[k], "m", false);
              EXPECT_EQ(json::Marshal(tsdb::SeriesJson(mine[i].series[k])), json::Marshal(tsdb::SeriesJson(theirs[i].series[k])));
            }
          }
        }
      }
    }
  }
}

// A "fixed" given as text is refused when a number has to be rounded, not when the point is read:
// the text x and the null pass, 1.5 throws.
TEST(HistoryConversion, AFixedThatIsNoNumberRefusesOnlyNumbers) {
  const json::array points = json::Parse(R"~([{"id":"bad","fixed":"2"}])~").as_array();
  const FixedPoints source(points);
  const AliasMap aliases;
  const ctx::Context c;
  std::vector<tsdb::StatementResult> texts(1), numbers(1);
  texts[0].series.push_back(tsdb::Series{"m", {}, {"time", "bad"}, {json::array{"t", "x"}, json::array{"t", nullptr}}});
  numbers[0].series.push_back(tsdb::Series{"m", {}, {"time", "bad"}, {json::array{"t", 1.5}}});
  Converter convert(source, c, "p", aliases);
  EXPECT_EQ(json::Marshal(json::value(convert.InfluxResultConvertMap(texts, {""}, {"m"}))),
            R"~([{"series":[{"columns":["time","bad"],"name":"m","values":[["t","x"],["t",null]]}]}])~");
  try {
    // The same converter is used again, so the points come from its cache and the refusal must
    // still appear.
    convert.InfluxResultConvertMap(numbers, {""}, {"m"});
    ADD_FAILURE() << "a number under a \"fixed\" text was shown";
  } catch (const std::runtime_error& e) {
    // The second half of the message is GetFloatNumber's own text, passed on through unreadable_.
    EXPECT_STREQ(e.what(), "转换小数字位为数字失败:该字段不是数字");
  }
}

}  // namespace
}  // namespace timeseries::convert
