/*
 * Turns store results into the history answer. The result-level calls of Converter pair each
 * statement with its model and record ids by position and hand each series to FormatSeries, which
 * rewrites epoch times, finds the point behind each column through Points, and rounds the cells
 * with one PointFormat per column. Points keeps the tables it reads for the life of the Converter.
 * Series are changed in place, and the calls that return JSON then move the rows out, so their
 * input is spent afterwards. Regroup stands apart: it splits rows by their trailing group values
 * and rounds nothing.
 */
#include "core/timeseries/convert/convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "core/timeseries/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/fixed_decimals.h"
#include "lib/util/numbers.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_zone.h"

namespace timeseries::convert {

namespace {

std::string TextMember(const json::object& o, std::string_view key) {
  const auto* v = PointMember(o, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

util::tagvalue::ShowSetting ShowOf(const json::object& point) {
  util::tagvalue::ShowSetting s;
  const auto* show = PointMember(point, "showSetting");
  if (!show || !show->is_object()) return s;
  s.unit = TextMember(show->get_object(), "unit");
  s.policy = TextMember(show->get_object(), "policy");
  if (const auto* f = PointMember(show->get_object(), "fixed"); f && f->is_number()) s.fixed = f->to_number<double>();
  return s;
}

}  // namespace

std::string UpperId(std::string s) {
  // The unsigned char parameter matters: std::toupper is undefined for the negative values a plain
  // char can hold in non-ASCII text.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Returns the first match in the object's order, as a pointer into the object itself, so it must
// not outlive the object or a change to it.
const json::value* PointMember(const json::object& o, std::string_view key) {
  for (const auto& [k, v] : o) {
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// The layout spells the reference time in the wanted form, and the offset is appended as fixed
// text because the zone never changes: 1672531200000 gives 2023-01-01T08:00:00.000+08:00.
std::string Utc8Text(int64_t ms) {
  static const util::timex::Zone zone = util::timex::Zone::Fixed("UTC+8", 8 * 3600);
  util::timex::Time t(util::timex::Instant(std::chrono::milliseconds(ms)), zone);
  return util::timex::Format(t, util::timex::Layout("2006-01-02T15:04:05.000")) + "+08:00";
}

// An unreadable "fixed" does not throw here: the reason is stored and Shown throws it once a
// number has to be shown, so a column of texts and nulls still passes. A runtime point returns
// early, so its top-level "fixed" is not consulted.
PointFormat::PointFormat(const json::object& point) {
  if (TextMember(point, "statsMethod") == "runtime") {
    rule_ = Rule::kRuntime;
    show_ = ShowOf(point);
    return;
  }
  const auto* fixed = PointMember(point, "fixed");
  if (fixed == nullptr || fixed->is_null()) return;
  double digits = 0;
  try {
    digits = util::tagvalue::GetFloatNumber(*fixed);
  } catch (const std::exception& e) {
    rule_ = Rule::kDecimalsUnreadable;
    unreadable_ = e.what();
    return;
  }
  // Cut toward zero, not rounded: 2.7 gives 2 decimals. The accepted range is 0 to 30 inclusive,
  // so 40 and -1 are marked out of range.
  decimals_ = int(std::trunc(digits));
  rule_ = decimals_ < 0 || decimals_ > 30 ? Rule::kDecimalsOutOfRange : Rule::kDecimals;
}

// Failures differ in reach: a failed run-time format or a count out of range logs a warning and
// keeps the value, while an unreadable "fixed" throws through ShowInPlace and FormatSeries and
// ends the whole conversion call.
std::optional<double> PointFormat::Shown(double number, const std::string& record_id) const {
  switch (rule_) {
    case Rule::kRuntime:
      try {
        return util::tagvalue::FormatRuntimeUnit(number, show_);
      } catch (const std::exception& e) {
        logger::Warnf("资产(%s)的运行时长数据点(%v)小数位数保留失败:%s", record_id, number, e.what());
        return std::nullopt;
      }
    case Rule::kDecimalsUnreadable:
      throw std::runtime_error(format::Sprintf("转换小数字位为数字失败:%s", unreadable_));
    case Rule::kDecimalsOutOfRange:
      logger::Warnf("资产(%s)的数据点(%v)小数位数保留失败:%s", record_id, number, "小数位数无效");
      return std::nullopt;
    case Rule::kDecimals:
      return util::number::RoundedToDecimals(number, decimals_);
    case Rule::kThreeDecimals:
      break;
  }
  return util::number::RoundedToDecimals(number, 3);
}

// Doubles and int64 values are read directly; the rest go through GetFloatNumber, and what it
// refuses is logged and left untouched. An integer becomes a double once shown.
void PointFormat::ShowInPlace(json::value& value, const std::string& record_id) const {
  double number = 0;
  if (value.is_double()) {
    number = value.get_double();
  } else if (value.is_int64()) {
    number = double(value.get_int64());
  } else {
    try {
      number = util::tagvalue::GetFloatNumber(value);
    } catch (const std::exception& e) {
      logger::Warnf("(%s)数值(%s)转float失败:%s", record_id, json::Marshal(value), e.what());
      return;
    }
  }
  if (const auto shown = Shown(number, record_id)) value = *shown;
}

json::value PointFormat::Show(const json::value& value, const std::string& record_id) const {
  json::value shown = value;
  ShowInPlace(shown, record_id);
  return shown;
}

json::value FormatPointValue(const json::object& point, const json::value& value, const std::string& record_id) {
  return PointFormat(point).Show(value, record_id);
}

// The returned reference stays valid while further tables are cached, since std::map does not move
// its elements. A failed read caches nothing, so the next call reads again.
const Converter::PointTable& Converter::Points(const std::string& model_id, const std::string& record_id) {
  static const PointTable kNone;
  if (model_id.empty() && record_id.empty()) return kNone;
  const std::string key = record_id.empty() ? model_id : model_id + "|" + record_id;
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  json::array list;
  if (!record_id.empty()) {
    try {
      list = points_.RecordPoints(c_, project_, model_id, record_id);
    } catch (...) {
      throw errors::Wrap400ErrResponse(std::current_exception(), codes::kPointsUnread,
                                       json::object{{"dataID", record_id}}, "");
    }
  } else {
    try {
      list = points_.ModelPoints(c_, project_, model_id);
    } catch (...) {
      throw errors::Wrap400ErrResponse(std::current_exception(), codes::kModelPointsUnread,
                                       json::object{{"tableID", model_id}}, "");
    }
  }
  PointTable table;
  for (const auto& p : list) {
    if (!p.is_object()) continue;
    // Ids are upper-cased here and at lookup, which makes the match ignore case; of two points
    // whose ids differ only in case, the later one wins.
    table[UpperId(TextMember(p.get_object(), "id"))] = p.get_object();
  }
  return cache_.emplace(key, std::move(table)).first->second;
}

void Converter::FormatSeries(tsdb::Series& s, const std::string& model_id, const std::string& record_id,
                             bool time_column) {
  const auto time_at = std::find(s.columns.begin(), s.columns.end(), "time");
  const size_t time_index = size_t(time_at - s.columns.begin());
  if (time_column && time_at != s.columns.end()) {
    for (auto& row : s.values) {
      // A time that is already a text is left alone. Row width is not compared here, so a short
      // row still has its time converted if the cell exists.
      if (time_index < row.size() && row[time_index].is_int64()) row[time_index] = Utc8Text(row[time_index].get_int64());
    }
  }
  const PointTable& points = Points(model_id, record_id);
  // Leaves after the time rewrite, so times are converted even when no points are known.
  if (points.empty()) return;
  // The format of each column's point, read once.
  std::vector<std::optional<PointFormat>> formats(s.columns.size());
  for (size_t i = 0; i < s.columns.size(); ++i) {
    if (s.columns[i] == "time") continue;
    auto it = points.find(UpperId(s.columns[i]));
    if (it == points.end()) {
      // The column's own name is tried first, then its alias: for model m the column avg looks up
      // "m|avg", and if that maps to p1 the point P1 is used. With neither, the cells stay raw.
      if (auto a = aliases_.find(model_id + "|" + s.columns[i]); a != aliases_.end()) it = points.find(UpperId(a->second));
    }
    if (it != points.end()) formats[i].emplace(it->second);
  }
  for (auto& row : s.values) {
    // A row of another width cannot be matched to the columns by position; the check also keeps
    // formats[i] within bounds.
    if (row.size() != s.columns.size()) continue;
    for (size_t i = 0; i < row.size(); ++i) {
      if (formats[i]) formats[i]->ShowInPlace(row[i], record_id);
    }
  }
}

json::array Converter::InfluxResultConvertMap(std::vector<tsdb::StatementResult>& results,
                                              const std::vector<std::string>& record_ids,
                                              const std::vector<std::string>& model_ids) {
  json::array out;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    // A failed statement adds no entry, so positions in the answer can shift: with the second of
    // three failed, two entries come back.
    if (!r.error.empty()) continue;
    const std::string& record = i < record_ids.size() ? record_ids[i] : std::string();
    const std::string& model = i < model_ids.size() ? model_ids[i] : std::string();
    json::value series;
    if (!r.series.empty()) {
      json::array rows;
      for (auto& s : r.series) {
        FormatSeries(s, model, record, true);
        rows.emplace_back(tsdb::SeriesJson(std::move(s)));
      }
      series = std::move(rows);
    }
    out.emplace_back(json::object{{"series", std::move(series)}});
  }
  return out;
}

json::array Converter::InfluxResultConvertMapMoAndY(std::vector<tsdb::StatementResult>& results,
                                                    const std::vector<std::string>& record_ids,
                                                    const std::vector<std::string>& model_ids) {
  // The answer keeps the last result's series, the first holding every row: the rows of
  // its other series are answered twice, so only those are copied.
  size_t last = results.size();
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].error.empty() && !results[i].series.empty()) last = i;
  }
  std::vector<json::array> joined;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    if (!r.error.empty()) continue;
    const std::string& record = i < record_ids.size() ? record_ids[i] : std::string();
    const std::string& model = i < model_ids.size() ? model_ids[i] : std::string();
    for (size_t k = 0; k < r.series.size(); ++k) {
      auto& s = r.series[k];
      FormatSeries(s, model, record, true);
      // The last result's further series are written out again below with their own rows, so
      // moving here would empty them. Its first series can be moved from because joined replaces
      // its rows.
      if (i == last && k > 0) {
        joined.insert(joined.end(), s.values.begin(), s.values.end());
      } else {
        std::move(s.values.begin(), s.values.end(), std::back_inserter(joined));
      }
    }
  }
  json::array rows;
  // last still equals results.size() when no statement has series; the answer is then one entry
  // with an empty list, not null.
  if (last < results.size()) {
    std::vector<tsdb::Series>& series = results[last].series;
    series[0].values = std::move(joined);
    for (auto& s : series) rows.emplace_back(tsdb::SeriesJson(std::move(s)));
  }
  return json::array{json::object{{"series", std::move(rows)}}};
}

// Unlike the calls that build JSON, this one does not skip statements with an error, and the
// caller keeps the results.
void Converter::InfluxResultConvertMapTaos(std::vector<tsdb::StatementResult>& results,
                                           const std::vector<std::string>& record_ids,
                                           const std::vector<std::string>& model_ids) {
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string& record = i < record_ids.size() ? record_ids[i] : std::string();
    const std::string& model = i < model_ids.size() ? model_ids[i] : std::string();
    for (auto& s : results[i].series) FormatSeries(s, model, record, false);
  }
}

namespace {

// Expects the group values as the last cells of each row, in the order of groups. With groups
// {area}, columns {avg, area} and a row [1.5, "A"], the entry has columns [avg], values [[1.5]]
// and point {area: "A"}; a start time T makes that [time, avg] and [[T, 1.5]].
json::array Regroup(const std::vector<std::string>& columns, const std::vector<json::array>& values,
                    const std::string& measurement, const std::string* start_time,
                    const std::vector<std::string>& groups) {
  const size_t n = groups.size();
  if (values.empty() || n == 0) return {};
  json::array out_columns;
  if (start_time != nullptr) out_columns.emplace_back("time");
  for (const auto& c : columns) {
    if (std::find(groups.begin(), groups.end(), c) == groups.end()) out_columns.emplace_back(c);
  }
  // Groups in the order first met (the answer promises no order).
  std::vector<std::pair<std::vector<std::string>, json::array>> found;
  for (const auto& row : values) {
    // Also guards the subtraction below, which would wrap around for a row shorter than n.
    if (row.size() < n) continue;
    std::vector<std::string> key;
    bool texts = true;
    for (size_t k = row.size() - n; k < row.size(); ++k) {
      if (!row[k].is_string()) {
        texts = false;
        break;
      }
      key.emplace_back(row[k].get_string());
    }
    // A row with a group value that is no text, null included, is left out of the answer.
    if (!texts) continue;
    json::array data;
    if (start_time != nullptr) data.emplace_back(*start_time);
    for (size_t k = 0; k + n < row.size(); ++k) data.push_back(row[k]);
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& g) { return g.first == key; });
    if (it == found.end()) {
      found.emplace_back(key, json::array());
      // Taken again because emplace_back may move the vector's storage.
      it = std::prev(found.end());
    }
    it->second.emplace_back(std::move(data));
  }
  json::array out;
  for (auto& [key, rows] : found) {
    json::object point;
    for (size_t k = 0; k < n; ++k) point[groups[k]] = key[k];
    out.emplace_back(json::object{
        {"columns", out_columns}, {"name", measurement}, {"values", std::move(rows)}, {"point", std::move(point)}});
  }
  return out;
}

}  // namespace

json::array FormatGroupData(const std::vector<std::string>& columns, const std::vector<json::array>& values,
                            const std::string& measurement, const std::vector<std::string>& groups) {
  return Regroup(columns, values, measurement, nullptr, groups);
}

json::array FormatGroupWithStartTimeData(const std::vector<std::string>& columns, const std::vector<json::array>& values,
                                         const std::string& measurement, const std::string& start_time,
                                         const std::vector<std::string>& groups) {
  return Regroup(columns, values, measurement, &start_time, groups);
}

}  // namespace timeseries::convert
