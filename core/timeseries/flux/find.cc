/*
 * Runs Flux scripts in turn and folds each answer, which arrives as single values with a time and
 * a field name, into a table of rows and columns. RunScript reads the stream record by record,
 * with two maps that tell whether a field or a second has been met before. FindInfluxByFlux owns
 * the count of values and hands it to each run by reference, so the cap covers the scripts
 * together.
 */
#include "core/timeseries/flux/find.h"

#include <chrono>
#include <optional>
#include <variant>
#include <unordered_map>

#include "lib/flux/client.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace timeseries::flux {

namespace {

// The record's time as its row key: the instant at UTC to the second, "...Z".
std::string TimeKey(const ::flux::query::DateTime& t) {
  using namespace std::chrono;
  // Rounding down instead of towards zero keeps instants before 1970 right: half a second before
  // the epoch becomes 1969-12-31T23:59:59Z, not 1970-01-01T00:00:00Z.
  const auto at = sys_seconds(floor<seconds>(nanoseconds(t.unix_nanos)));
  const auto day = floor<days>(at);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(at - day);
  return format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                         hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// A number of the record (null counts as 0); nullopt for a value of another kind.
std::optional<double> NumberOf(const ::flux::query::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* n = std::get_if<int64_t>(&v)) return double(*n);
  return std::nullopt;
}

tsdb::StatementResult RunScript(const logger::Logger& log, const ::flux::Client& client, const std::string& script,
                                int64_t max_values, int64_t& values) {
  tsdb::Series series;
  series.columns.emplace_back("time");
  std::unordered_map<std::string, size_t> fields;  // field -> column
  std::unordered_map<std::string, size_t> rows;    // time key -> row
  const bool debug = log.Enabled(logger::Level::kDebug);
  ::flux::query::QueryTableResult result = [&] {
    try {
      return client.FluxQuery(script);
    } catch (const std::exception& e) {
      throw tsdb::Error(e.what());
    }
  }();
  while (result.Next()) {
    const auto& record = result.Record();
    if (debug) {
      if (result.TableChanged()) log.Debugf("table: %s", result.TableMetadata().String());
      log.Debugf("row map:%s", record.String());
    }
    if (series.name.empty()) {
      if (auto* m = record.ValueOf("_measurement"); m && std::holds_alternative<std::string>(*m)) {
        series.name = std::get<std::string>(*m);
      }
    }
    const auto* time = record.ValueOf("_time");
    const auto* field = record.ValueOf("_field");
    const auto* value = record.ValueOf("_value");
    // Records without a time, a text field name or a number are passed over before the count
    // below, so they use up none of the cap.
    if (!time || !std::holds_alternative<::flux::query::DateTime>(*time)) continue;
    if (!field || !std::holds_alternative<std::string>(*field)) continue;
    if (!value) continue;
    const auto number = NumberOf(*value);
    if (!number) continue;
    // With a cap of 2, the third number raises the count to 3 and ends the query. The result is
    // closed first because the throw leaves it half read.
    if (max_values > 0 && ++values > max_values) {
      result.Close();
      throw tsdb::TooManyValues(values, max_values);
    }
    const std::string& name = std::get<std::string>(*field);
    if (fields.emplace(name, series.columns.size()).second) series.columns.push_back(name);
    const std::string key = TimeKey(std::get<::flux::query::DateTime>(*time));
    // Records of the same second share a row: 10:00:00.2 and 10:00:00.9 have one key, so the later
    // one appends to the row the earlier one opened.
    auto [row, fresh] = rows.emplace(key, series.values.size());
    if (fresh) series.values.push_back(json::array{json::value(key)});
    series.values[row->second].emplace_back(*number);
  }
  // Next also returns false when the answer breaks off, so the error text is checked before the
  // series is handed out.
  if (!result.Err().empty()) throw tsdb::Error(result.Err());
  tsdb::StatementResult out;
  out.series.push_back(std::move(series));
  return out;
}

}  // namespace

std::vector<tsdb::StatementResult> FindInfluxByFlux(const ctx::Context& c, const ::flux::Client& client,
                                                    const std::vector<std::string>& scripts, int64_t max_values) {
  const logger::Logger log = logger::WithContext(c);
  std::vector<tsdb::StatementResult> out;
  int64_t values = 0;
  for (const auto& script : scripts) out.push_back(RunScript(log, client, script, max_values, values));
  return out;
}

}  // namespace timeseries::flux
