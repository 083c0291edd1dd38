// The raw answers of the store turned into the history answer: each value labelled with
// its data point (by column name or alias) and rounded as the point's settings say, epoch
// times written as UTC+8 wall-clock texts, the windows of one item merged into one series,
// and the grouped rows of a TDengine answer regrouped per group value.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timeseries/convert/alias.h"
#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/tsdb/tsdb.h"
#include "lib/util/numbers.h"

namespace timeseries::convert {

// Where the data points of a statement come from: a record's (as the root user reads
// them) or a model's.
class PointSource {
 public:
  virtual ~PointSource() = default;
  virtual json::array RecordPoints(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                   const std::string& record_id) const = 0;
  virtual json::array ModelPoints(const ctx::Context& c, const std::string& project,
                                  const std::string& model_id) const = 0;
};

// One conversion call: the data points of a model or record are read once and kept.
class Converter {
 public:
  Converter(const PointSource& points, const ctx::Context& c, std::string project, const AliasMap& aliases)
      : points_(points), c_(c), project_(std::move(project)), aliases_(aliases) {}

  // One {"series": rows} per statement without error (null rows for none). Refusals:
  // 400/codes::kPointsUnread ({"dataID"}) when a record's points cannot be read,
  // 400/codes::kModelPointsUnread ({"tableID"}) for a model's, "转换小数字位为数字失败:%s" for a "fixed" that
  // is no number.
  json::array InfluxResultConvertMap(std::vector<tsdb::StatementResult>& results, const std::vector<std::string>& record_ids,
                                     const std::vector<std::string>& model_ids);
  // The windows of one item merged: one {"series": rows}, its first row holding every
  // value list in statement order.
  json::array InfluxResultConvertMapMoAndY(std::vector<tsdb::StatementResult>& results,
                                           const std::vector<std::string>& record_ids,
                                           const std::vector<std::string>& model_ids);
  // The TDengine forms: the results formatted in place without the time column's change,
  // and the window merge as above.
  void InfluxResultConvertMapTaos(std::vector<tsdb::StatementResult>& results, const std::vector<std::string>& record_ids,
                                  const std::vector<std::string>& model_ids);
  json::array InfluxResultConvertMapMoAndYTaos(std::vector<tsdb::StatementResult>& results,
                                               const std::vector<std::string>& record_ids,
                                               const std::vector<std::string>& model_ids) {
    return InfluxResultConvertMapMoAndY(results, record_ids, model_ids);
  }

 private:
  using PointTable = std::map<std::string, json::object>;  // upper-cased id -> point
  const PointTable& Points(const std::string& model_id, const std::string& record_id);
  void FormatSeries(tsdb::Series& s, const std::string& model_id, const std::string& record_id, bool time_column);

  const PointSource& points_;
  const ctx::Context& c_;
  std::string project_;
  const AliasMap& aliases_;
  std::map<std::string, PointTable> cache_;
};

// A member of a data point, its key matched without regard to case.
const json::value* PointMember(const json::object& point, std::string_view key);
// A data-point id as the point tables key it.
std::string UpperId(std::string id);

// Epoch milliseconds as the wall-clock time at UTC+8, "YYYY-MM-DDThh:mm:ss.mmm+08:00".
std::string Utc8Text(int64_t ms);

// How the history answer shows the values of one data point: its settings (run time,
// "fixed" decimals, else three decimals) read once, then applied to every value of its
// column.
class PointFormat {
 public:
  explicit PointFormat(const json::object& point);
  // The value as a number rounded as the point says, or unchanged when it is no number or
  // its rounding fails. A "fixed" that is no number throws "转换小数字位为数字失败:%s".
  json::value Show(const json::value& value, const std::string& record_id) const;
  // The same, written over the value.
  void ShowInPlace(json::value& value, const std::string& record_id) const;

 private:
  enum class Rule { kThreeDecimals, kRuntime, kDecimals, kDecimalsOutOfRange, kDecimalsUnreadable };
  // The shown number, or nullopt to keep the value.
  std::optional<double> Shown(double number, const std::string& record_id) const;

  Rule rule_ = Rule::kThreeDecimals;
  int decimals_ = 0;
  util::tagvalue::ShowSetting show_;
  std::string unreadable_;  // why a "fixed" is no number
};

// The value of one data point as the history answer shows it (PointFormat for one value).
json::value FormatPointValue(const json::object& point, const json::value& value, const std::string& record_id);

// TDengine grouping: one series per distinct combination of the trailing group values.
json::array FormatGroupData(const std::vector<std::string>& columns, const std::vector<json::array>& values,
                            const std::string& measurement, const std::vector<std::string>& groups);
json::array FormatGroupWithStartTimeData(const std::vector<std::string>& columns, const std::vector<json::array>& values,
                                         const std::string& measurement, const std::string& start_time,
                                         const std::vector<std::string>& groups);

}  // namespace timeseries::convert
