// History queries: the caller's access, the narrowing of restricted callers to their
// records, the runs of each store (InfluxQL, TDengine, Cassandra) in answer order and the
// calendar windows' gap rows.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/permission/face/node_filters.h"
#include "core/timeseries/cassandra/builder.h"
#include "core/record/query/logic.h"
#include "core/role/reads.h"
#include "core/timeseries/errors.h"
#include "core/timeseries/flux/find.h"
#include "core/timeseries/flux/script.h"
#include "core/timeseries/influxql/builder.h"
#include "core/timeseries/influxql/items.h"
#include "core/timeseries/logic_impl.h"
#include "core/timeseries/refusal.h"
#include "core/timeseries/tdengine/builder.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace timeseries::logic {

namespace {

// A read of the store: past the answer's value cap the answer `past_cap` makes, any other
// failure 120170011.
template <class F, class Cap>
std::vector<tsdb::StatementResult> CappedRead(F&& read, Cap&& past_cap) {
  try {
    // The cap's exception has to pass through without the store's code, or the handler below could
    // not tell it from an ordinary failure.
    return errors::WithCodeBut<tsdb::TooManyValues>(codes::kStoreFailed, read);
  } catch (const tsdb::TooManyValues& e) {
    throw past_cap(e);
  }
}

// Counts cells and not rows, the time column included: ten rows of three columns count as 30
// against the cap.
int64_t ValuesOf(const std::vector<tsdb::StatementResult>& results) {
  int64_t n = 0;
  for (const auto& r : results) {
    for (const auto& s : r.series) {
      for (const auto& row : s.values) n += int64_t(row.size());
    }
  }
  return n;
}

// A gap row's time in the form of the series' rows (`sample`): at UTC for "...Z", at the
// sample's own offset for "...+hh:mm", with as many fraction digits. A series without rows
// gives UTC+8 wall-clock time with milliseconds and "+08:00".
std::string GapTime(const util::timex::Time& start, const std::string& sample) {
  std::string zone = "+08:00";
  int offset = 8 * 3600;
  size_t digits = 3;
  // Twenty characters is the shortest full form, "2024-01-01T00:00:00Z". Anything shorter, the
  // empty text included, keeps the defaults above.
  if (sample.size() >= 20) {
    if (sample.back() == 'Z') {
      zone = "Z", offset = 0;
    } else if (const size_t at = sample.size() - 6; (sample[at] == '+' || sample[at] == '-') && sample[at + 3] == ':') {
      zone = sample.substr(at);
      // "+05:30" gives 5 * 60 + 30 = 330 minutes, and so 19800 seconds; "-05:30" gives -19800.
      const int minutes = std::atoi(zone.substr(1, 2).c_str()) * 60 + std::atoi(zone.substr(4, 2).c_str());
      offset = (zone[0] == '-' ? -60 : 60) * minutes;
    }
    // Index 19 is the place right after the seconds, where a fraction would begin. In
    // "2024-01-01T00:00:00.123Z" the point is at 19 and the first non-digit after it at 23, so 23
    // - 19 - 1 = 3 digits.
    const size_t point = sample.find('.', 19);
    digits = point == std::string::npos ? 0 : sample.find_first_not_of("0123456789", point + 1) - point - 1;
  }
  const auto fields = start.In(util::timex::Zone::Fixed(zone, offset)).Fields();
  std::string out = format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", fields.year, fields.month, fields.day, fields.hour,
                                    fields.minute, fields.second);
  // A window starts on a whole second, so its fraction is all zeros, nine of them at most.
  if (digits > 0) out += "." + std::string(std::min<size_t>(digits, 9), '0');
  return out + zone;
}

// The gap rows of calendar windows ("mo", "q" or "y"): one row per window label, the stored
// row when one falls in the window, else the window's start with nulls.
json::object FillCalendarGaps(json::array converted, const std::vector<std::string>& labels, const std::string& unit) {
  static const util::timex::Zone utc8 = util::timex::Zone::Fixed("UTC+8", 8 * 3600);
  // With no series to take columns from, the answer is an empty series list and no gap rows are
  // made.
  if (converted.empty() || !converted[0].is_object()) return json::object{{"series", json::array()}};
  auto& first = converted[0].as_object();
  auto* series = first.if_contains("series");
  if (series == nullptr || !series->is_array() || series->as_array().empty() || !series->as_array()[0].is_object()) {
    return json::object{{"series", json::array()}};
  }
  // A reference into the first result: the changes made here are part of what is returned. Only
  // this first series is filled.
  auto& s = series->as_array()[0].as_object();
  json::array columns = s.contains("columns") ? s.at("columns").as_array() : json::array();
  json::array values = s.contains("values") && s.at("values").is_array() ? s.at("values").as_array() : json::array();
  // The column count stands for "no time column"; every label then gets a gap row.
  size_t time_col = columns.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "time") time_col = i;
  }
  // Windows are calendar periods in UTC+8, so a row is labelled there whatever offset its text
  // has: "2023-12-31T16:00:00Z" is midnight on 1 January in UTC+8 and gives "2024-01", or "2024"
  // for years. Quarters use the month form too. A time that cannot be parsed gives an empty label
  // instead of failing the query.
  const auto label_of = [&](const json::value& t) -> std::string {
    if (!t.is_string()) return "";
    try {
      const auto f = util::timex::ParseRFC3339(t.as_string()).In(utc8).Fields();
      return unit == "y" ? format::Sprintf("%04d", f.year) : format::Sprintf("%04d-%02d", f.year, f.month);
    } catch (const std::exception&) {
      return "";
    }
  };
  // The form of the series' own time texts, for its gap rows.
  std::string sample;
  if (time_col < columns.size()) {
    // There is no early exit, so the last row with a text time supplies the form.
    for (const auto& row : values) {
      if (row.is_array() && time_col < row.as_array().size() && row.as_array()[time_col].is_string()) {
        sample = row.as_array()[time_col].as_string();
      }
    }
  }
  json::array rows;
  for (const auto& label : labels) {
    // The first row with the label is taken. Rows are copied in label order, so a row that matches
    // no label is not in the answer.
    const json::array* found = nullptr;
    if (time_col < columns.size()) {
      for (const auto& row : values) {
        if (row.is_array() && time_col < row.as_array().size() && label_of(row.as_array()[time_col]) == label) {
          found = &row.as_array();
          break;
        }
      }
    }
    if (found != nullptr) {
      rows.push_back(*found);
      continue;
    }
    int year = std::stoi(label.substr(0, 4));
    // A year label such as "2024" has no month part and starts in January; "2024-04" gives month
    // 4.
    int month = label.size() > 5 ? std::stoi(label.substr(5)) : 1;
    const auto start = util::timex::Time::Date(year, month, 1, 0, 0, 0, 0, utc8);
    json::array gap;
    gap.emplace_back(GapTime(start, sample));
    // The time goes first and nulls fill the remaining columns, so three columns give a time and
    // two nulls. Without columns the row is the time alone.
    for (size_t i = 1; i < std::max<size_t>(columns.size(), 1); ++i) gap.emplace_back(nullptr);
    rows.emplace_back(std::move(gap));
  }
  s["values"] = std::move(rows);
  return first;
}

}  // namespace

// Root is compared first, which spares the administrator lookup. The grants are read only for
// restricted callers, so an empty list means "nothing granted" only when `unrestricted` is false.
TsdbLogic::Access TsdbLogic::AccessOf(const ctx::Context& c, const std::string& project,
                                      const std::string& user_id) const {
  Access a;
  a.unrestricted = user_id == d_.root_user || d_.admins->IsAdmin(c, project, user_id);
  if (!a.unrestricted) a.entries = d_.filters->GetFilterIDs(c, project, user_id);
  return a;
}

// Throws unless one entry of the model grants the record. Ids are compared as text, so a granted
// number 5 admits the record "5". The scan goes on past an entry that does not match, since
// another may name the same model.
void TsdbLogic::RequireRecord(const Access& access, const std::string& model_id, const std::string& record_id) const {
  if (access.unrestricted) return;
  for (const auto& e : access.entries) {
    if (e.table_id != model_id) continue;
    if (e.all) return;
    for (const auto& id : e.data) {
      if (util::loose::InterfaceTypeToString(id) == record_id) return;
    }
  }
  throw errors::ErrNoPerm;
}

// Rewrites each item's "andDataId" to the records the caller may see. It is meant for restricted
// callers: with unrestricted access the entries are empty, and each item would be narrowed to
// nothing.
void TsdbLogic::Narrow(const ctx::Context& c, const std::string& project, const Access& access,
                       std::vector<json::object>& items) const {
  std::map<std::string, const permission::logic::FilterTableAndData*> by_model;
  // The pointers look into `access`, which must outlive them. Should a model have two entries, the
  // later one counts.
  for (const auto& e : access.entries) by_model[e.table_id] = &e;
  std::map<std::string, json::array> all_ids;  // the records of an `All` model, read once
  for (auto& item : items) {
    const std::string model = influxql::ModelIdOf(item);
    auto entry = by_model.find(model);
    if (entry == by_model.end()) {
      // Replaces any list the caller sent with an empty one. The item itself stays, so the number
      // and order of items do not change.
      item["andDataId"] = json::array();
      continue;
    }
    const json::array* permitted = &entry->second->data;
    if (entry->second->all) {
      auto cached = all_ids.find(model);
      if (cached == all_ids.end()) {
        db::QueryOption option;
        // Only the ids are needed, so the other columns of the records are not asked for.
        option.project = json::object{{"id", 1}};
        std::vector<json::object> records;
        try {
          records = d_.records->QueryByDB(c, project, model, std::move(option));
        } catch (...) {
          // Failing here fails the query; an unreadable model is not taken as one without records.
          throw errors::Wrap400ErrResponse(std::current_exception(), codes::kModelUnread, json::object{{"id", model}},
                                           "");
        }
        json::array ids;
        for (const auto& r : records) {
          if (auto it = r.find("id"); it != r.end() && !it->value().is_null()) ids.push_back(it->value());
        }
        cached = all_ids.emplace(model, std::move(ids)).first;
      }
      // References into a std::map survive later insertions, so the cached list stays valid while
      // other models are added.
      permitted = &cached->second;
    }
    auto sent = item.find("andDataId");
    // An item without a list would ask for the whole model, so it gets all the permitted ids.
    if (sent == item.end() || !sent->value().is_array()) {
      item["andDataId"] = *permitted;
      continue;
    }
    // All of the model's records are granted, so the list the caller sent stands as it is.
    if (entry->second->all) continue;
    json::array kept;
    // Keeps the intersection in the caller's order: sent [1, 2, 9] with granted [2, 7, 9] leaves
    // [2, 9]. Ids compare as JSON values here, so a text and a number do not match.
    for (const auto& id : sent->value().get_array()) {
      if (std::find(permitted->begin(), permitted->end(), id) != permitted->end()) kept.push_back(id);
    }
    sent->value() = std::move(kept);
  }
}

json::object TsdbLogic::FluxFind(const ctx::Context& c, const std::string& project,
                                 const std::vector<json::object>& items) const {
  convert::AliasMap aliases;
  // The scripts are built before the converter because the same alias map is passed to both; the
  // converter uses it to read the results.
  const flux::Scripts scripts = flux::BuildScripts(items, d_.config.db_name, project, aliases);
  std::vector<tsdb::StatementResult> results = CappedRead(
      [&] { return flux::FindInfluxByFlux(c, *d_.flux, scripts.texts, d_.config.max_values); },
      [&](const tsdb::TooManyValues& e) { return PastCap(e); });
  convert::Converter convert(*this, c, project, aliases);
  json::array answer;
  for (auto& e : convert.InfluxResultConvertMap(results, scripts.record_ids, scripts.model_ids)) {
    answer.push_back(std::move(e));
  }
  return json::object{{"results", std::move(answer)}};
}

// Gives the statement builders the point ids of each model named in the items, read once per model
// however many items share it.
influxql::PointsByModel TsdbLogic::PointsOf(const ctx::Context& c, const std::string& project,
                                            const std::vector<json::object>& items) const {
  influxql::PointsByModel points;
  for (const auto& item : items) {
    const std::string model = influxql::ModelIdOf(item);
    if (model.empty() || points.count(model)) continue;
    // The model's entry is made before the read, so a failed read leaves an empty list in the map
    // and the model is not tried again.
    auto& ids = points[model];
    // A model that cannot be read has no points: its items may name time, id and
    // department alone.
    try {
      for (const auto& tag : ModelPoints(c, project, model)) {
        if (const auto* id = tag.is_object() ? tag.as_object().if_contains("id") : nullptr; id && id->is_string()) {
          ids.emplace_back(id->as_string());
        }
      }
    } catch (const std::exception&) {
      // Drops the ids gathered before the failure, so a model has either all its text ids or none.
      ids.clear();
    }
  }
  return points;
}

// The cap reported is the configured total for the query, even when the statement that passed it
// had only a remainder to draw on.
errors::ResponseError TsdbLogic::PastCap(const tsdb::TooManyValues& e) const {
  return errors::New400ErrResponse(codes::kPastCap, json::object{{"count", e.count()}, {"cap", d_.config.max_values}},
                                   "时序查询结果值的数量 %d 超过上限 %d", e.count(), d_.config.max_values);
}

// Runs one statement against the values still allowed and lowers `left` by what came back. With a
// cap of 1000, a first statement returning 400 values leaves 600 for the next, so the cap holds
// for the query as a whole. The limit passed on is at least 1, even once `left` has reached 0.
std::vector<tsdb::StatementResult> TsdbLogic::RunStatement(const std::string& project, const std::string& text,
                                                           int64_t& left) const {
  std::vector<tsdb::StatementResult> results =
      CappedRead([&] { return d_.client->Query(project, text, std::max<int64_t>(left, 1)); },
                 [&](const tsdb::TooManyValues& e) { return PastCap(e); });
  left -= ValuesOf(results);
  return results;
}

// Runs the statements one by one and shapes each answer by the statement's kind. Sampling may add
// several elements, while the other kinds add exactly one each, which keeps the answers in
// statement order.
json::object TsdbLogic::TaosFind(const ctx::Context& c, const std::string& project,
                                 const std::vector<json::object>& items) const {
  convert::AliasMap aliases;
  const influxql::PointsByModel points = PointsOf(c, project, items);
  const auto statements = tdengine::BuildStatements(items, project, d_.config.max_windows, aliases, &points);
  convert::Converter convert(*this, c, project, aliases);
  json::array answer;
  int64_t left = d_.config.max_values;
  for (const auto& st : statements) {
    std::vector<tsdb::StatementResult> results = RunStatement(project, st.text, left);
    if (st.shape == tdengine::Statement::Shape::kSampling) {
      for (auto& e : convert.InfluxResultConvertMapMoAndY(results, {st.record_id}, {st.model_id})) {
        answer.push_back(std::move(e));
      }
      continue;
    }
    if (st.shape == tdengine::Statement::Shape::kQuarter) {
      // The quarter's labels come from the builder, so quarters without data still appear as rows
      // of nulls.
      answer.emplace_back(FillCalendarGaps(
          convert.InfluxResultConvertMapMoAndYTaos(results, {st.record_id}, {st.model_id}), st.labels, "q"));
      continue;
    }
    // Must come before the columns and values are taken below: its return value is not used, and
    // what follows reads from `results` after the conversion.
    convert.InfluxResultConvertMapTaos(results, {st.record_id}, {st.model_id});
    std::vector<std::string> columns;
    std::vector<json::array> values;
    // A statement without a series leaves both empty. A plain one then still answers a series,
    // with no columns and no rows, so its place in the answer is kept.
    if (!results.empty() && !results[0].series.empty()) {
      columns = results[0].series[0].columns;
      values = results[0].series[0].values;
    }
    json::array series;
    if (st.shape == tdengine::Statement::Shape::kOne) {
      json::array cols;
      for (const auto& col : columns) cols.emplace_back(col);
      json::array rows;
      for (auto& row : values) rows.emplace_back(std::move(row));
      series.emplace_back(json::object{{"columns", std::move(cols)}, {"name", st.model_id}, {"values", std::move(rows)}});
    } else if (st.shape == tdengine::Statement::Shape::kGroups) {
      // Turns the flat rows into series by the statement's groups; the last branch does the same
      // for rows that also carry a window start.
      series = convert::FormatGroupData(columns, values, st.model_id, st.groups);
    } else {
      series = convert::FormatGroupWithStartTimeData(columns, values, st.model_id, "", st.groups);
    }
    answer.emplace_back(json::object{{"series", std::move(series)}});
  }
  return json::object{{"results", std::move(answer)}};
}

json::object TsdbLogic::CassandraFindFilter(const ctx::Context& c, const std::string& project,
                                            const std::vector<json::object>& items, const std::string& policy) const {
  (void)policy;
  convert::AliasMap aliases;
  const influxql::PointsByModel points = PointsOf(c, project, items);
  const auto queries = cassandra::BuildQueries(items, project, d_.config.max_windows, aliases, &points);
  convert::Converter convert(*this, c, project, aliases);
  json::array answer;
  // One allowance for all the queries below, lowered by each statement they run.
  int64_t left = d_.config.max_values;
  for (const auto& q : queries) {
    if (q.path == cassandra::Query::Path::kPeriod) {
      for (const auto& text : q.statements) {
        logger::WithContext(c).Debugf("sqlString:%s", text);
        std::vector<tsdb::StatementResult> results = RunStatement(project, text, left);
        // Each period statement is converted by itself, so its ids are lists of one.
        for (auto& e : convert.InfluxResultConvertMapMoAndY(results, {q.record_id}, {q.model_id})) {
          answer.push_back(std::move(e));
        }
      }
      continue;
    }
    // The store takes one statement per request: the windows of a quarter item are sent
    // one after another and their answers merged as one.
    std::vector<tsdb::StatementResult> results;
    for (const auto& text : q.statements) {
      logger::WithContext(c).Debugf("tsdb查询sql: %s", text);
      for (auto& r : RunStatement(project, text, left)) results.push_back(std::move(r));
    }
    // The converter takes one record and one model id per statement result, so a query of four
    // statements repeats its ids four times.
    const std::vector<std::string> record_ids(q.statements.size(), q.record_id), model_ids(q.statements.size(), q.model_id);
    if (q.path == cassandra::Query::Path::kPlain) {
      for (auto& e : convert.InfluxResultConvertMap(results, record_ids, model_ids)) answer.push_back(std::move(e));
      continue;
    }
    answer.emplace_back(
        FillCalendarGaps(convert.InfluxResultConvertMapMoAndY(results, record_ids, model_ids), q.labels, "q"));
  }
  return json::object{{"results", std::move(answer)}};
}

json::object TsdbLogic::InfluxFind(const ctx::Context& c, const std::string& project,
                                   std::vector<json::object>& items) const {
  // One geo item is enough to send the whole list to Flux; the items are not divided between the
  // two languages.
  if (flux::HasGeoItem(items)) return FluxFind(c, project, items);
  influxql::Options options;
  options.project = project;
  options.sharding = d_.config.influx.sharding;
  options.max_windows = d_.config.max_windows;
  options.max_values = d_.config.max_values;
  options.points = PointsOf(c, project, items);
  influxql::Plan plan = influxql::BuildPlan(items, options);
  json::array answer;
  int64_t left = d_.config.max_values;
  // Needs the finished plan, since the aliases that lead from result columns back to points are
  // made while it is built.
  convert::Converter convert(*this, c, project, plan.aliases);
  for (const auto& run : plan.runs) {
    logger::WithContext(c).Debugf("tsdb查询sql: %s", run.text);
    std::vector<tsdb::StatementResult> results = RunStatement(project, run.text, left);
    if (run.kind == influxql::Run::Kind::kPlain) {
      for (auto& e : convert.InfluxResultConvertMap(results, run.record_ids, run.model_ids)) answer.push_back(std::move(e));
    } else if (run.kind == influxql::Run::Kind::kSampling) {
      for (auto& e : convert.InfluxResultConvertMapMoAndY(results, run.record_ids, run.model_ids)) {
        answer.push_back(std::move(e));
      }
    } else {
      // The remaining kind is calendar windows: the run's labels say which rows must exist, and
      // its unit says how a row's time is turned into a label.
      answer.emplace_back(FillCalendarGaps(convert.InfluxResultConvertMapMoAndY(results, run.record_ids, run.model_ids),
                                           run.labels, run.calendar_unit));
    }
  }
  return json::object{{"results", std::move(answer)}};
}

// Settles the caller's access, narrows the items and only then lets a store build its statements,
// so the builders never see an item of a restricted caller before it is narrowed.
json::object TsdbLogic::FindQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  std::vector<json::object> items) const {
  const Access access = AccessOf(c, project, user_id);
  if (!access.unrestricted) {
    // Without any grant the answer is an empty object, without even a "results" key, and the store
    // is not asked.
    if (access.entries.empty()) return {};
    Narrow(c, project, access, items);
  }
  // Upper-cased, so the configured type may be written in any case. Whatever is neither TDengine
  // nor Cassandra is served as InfluxDB.
  const std::string type = convert::UpperId(d_.config.db_type);
  try {
    if (type == "TDENGINE") return TaosFind(c, project, items);
    if (type == "CASSANDRA") return CassandraFindFilter(c, project, items, "12month");
    return InfluxFind(c, project, items);
  } catch (const errors::ResponseError& e) {
    // The caps, what is not served yet and the Flux endpoint's refusals keep their own
    // answers.
    const bool flux = type != "TDENGINE" && type != "CASSANDRA" && flux::HasGeoItem(items);
    if (e.code() == codes::kPastCap || e.status_code() == 501 || (e.code() == codes::kStoreFailed && flux)) throw;
    // Cassandra shares the InfluxDB builder's code; only TDengine has one of its own.
    const int64_t outer = type == "TDENGINE" ? codes::kTdengineBuilder : codes::kInfluxBuilder;
    // A refusal caused by the caller's input goes through NamedRefusal with the outer code; the
    // remaining failures are wrapped as they are.
    if (IsCallerRefusal(e)) throw NamedRefusal(e, outer);
    throw errors::Wrap400Err(std::current_exception(), outer);
  } catch (...) {
    throw errors::Wrap400Err(std::current_exception(),
                             type == "TDENGINE" ? codes::kTdengineBuilder : codes::kInfluxBuilder);
  }
}

// Reads as the root user, so the caller's own permissions play no part here. Whoever calls this
// must check the record first, as the latest-value query does before it reads any points.
json::array TsdbLogic::RecordPoints(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                    const std::string& record_id) const {
  return d_.records->FindTagByID(c, project, model_id, record_id, d_.root_user);
}

// Takes no user and checks no access. It gives the points defined on the model, where RecordPoints
// asks for those of one record.
json::array TsdbLogic::ModelPoints(const ctx::Context& c, const std::string& project, const std::string& model_id) const {
  return d_.models->FindTagByID(c, project, model_id);
}

}  // namespace timeseries::logic
