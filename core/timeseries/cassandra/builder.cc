/*
 * Turns query items, given as JSON objects, into CQL select statements. BuildQueries takes an item
 * through SharedClauses, which writes the parts common to both paths, and then through Plain for a
 * single statement or Windows for one statement per period or quarter; StatementOf joins the
 * pieces in a fixed order. Clauses::opened links the steps: it tells the next condition whether to
 * begin with "where" or "and", so conditions must be built in the order they stand in the
 * statement. A refusal is an exception and ends the whole call, items already built included.
 */
#include "core/timeseries/cassandra/builder.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/timeseries/errors.h"
#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/influxql/items.h"
#include "core/timeseries/influxql/windows.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/tsdb/cassandra/client.h"
#include "lib/tsdb/series_name.h"
#include "lib/util/loose_values.h"
#include "lib/util/schedule_times.h"

namespace timeseries::cassandra {

namespace {

using influxql::ItemRefused;
using tsdb::cassandra::IsIdentifierForm;
using tsdb::cassandra::QuoteIdentifier;

// The store keeps milliseconds.
std::string InstantOf(int64_t nanos) {
  // Rounds down, also before 1970, where plain division would round towards zero: -1 ns gives 0 -
  // 1 = -1 ms, while -1'000'000 ns has no remainder and stays -1 ms.
  const int64_t ms = nanos / 1'000'000 - (nanos % 1'000'000 < 0 ? 1 : 0);
  return QuoteText(influxql::InstantText(ms * 1'000'000));
}

// CQL's units: the largest of w, d, h, m, s, ms, us and ns that counts it exactly.
std::string DurationOf(int64_t nanos, std::string_view) {
  // The units stand from largest to smallest, with "ns" for what none of them divides:
  // 5'400'000'000'000 ns is one and a half hours and so becomes 90m.
  return influxql::DurationIn(nanos,
                              {{604'800'000'000'000, "w"},
                               {86'400'000'000'000, "d"},
                               {3'600'000'000'000, "h"},
                               {60'000'000'000, "m"},
                               {1'000'000'000, "s"},
                               {1'000'000, "ms"},
                               {1'000, "us"}},
                              "ns");
}

// What the shared condition reader needs to write CQL: it takes names, texts, instants and
// durations through these functions. The initialisers are positional and must follow the member
// order of influxql::Dialect.
const influxql::Dialect kDialect{&QuoteIdentifier, &QuoteText, &InstantOf, &DurationOf, "time", "now()", false};

// A text of blanks only gives an empty one. The casts matter because isspace is undefined for
// negative char values, which bytes outside ASCII can have.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The texts joined as an IN list of literals.
std::string InList(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + QuoteText(values[i]);
  return out;
}

// A column name as sent (bare or between double quotes), nullopt for anything else.
std::optional<std::string> NameOf(std::string_view text) {
  // The field parser also accepts functions and aliases; a plain column must have neither.
  auto f = influxql::ParseField(text);
  if (!f || !f->function.empty() || !f->alias.empty()) return std::nullopt;
  return f->id;
}

// One `fields` element written back: "p1" quoted, a function over a quoted point with
// mean written avg (the store's name, also taken as sent), an alias quoted.
std::optional<std::string> FieldOf(std::string_view element) {
  std::string text = Trim(element);
  // The field parser is given "mean" for the average, so "avg(" in any case is rewritten before
  // parsing and turned back below: "AVG(p1)" is parsed as "mean(p1)" and written as avg over the
  // quoted p1. The size test comes first so that the comparison stays inside the text.
  if (text.size() > 4 && std::equal(text.begin(), text.begin() + 4, "avg(", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    text = "mean(" + text.substr(4);
  }
  auto f = influxql::ParseField(text);
  if (!f) return std::nullopt;
  std::string out;
  if (f->function.empty()) {
    out = QuoteIdentifier(f->id);
  } else {
    out = (f->function == "mean" ? std::string("avg") : f->function) + "(" + QuoteIdentifier(f->id);
    // Further arguments are appended as parsed, without quoting; only the point is an identifier.
    for (const auto& arg : f->args) out += ", " + arg;
    out += ")";
  }
  if (!f->alias.empty()) out += " AS " + QuoteIdentifier(f->alias);
  return out;
}

// Hides the reader of the same name to turn its error into a refusal that tells the caller which
// key, item and element the text came from.
std::string ReadCondition(const std::string& text, std::string_view key, size_t item, std::optional<size_t> element) {
  try {
    return influxql::ReadCondition(text, kDialect);
  } catch (const influxql::ConditionError& e) {
    throw influxql::ConditionRefused(e, key, item, element);
  }
}

// The lower bound of a condition: the text after ">=" (else ">"), up to a second one.
// A text with "Z" that cannot be read, or with "+" too short to end in an offset, is
// refused; another text that cannot be read gives no bound.
std::optional<influxql::Time> LowerBound(const std::string& w) {
  // ">=" is looked for first; starting with ">" would leave the "=" at the head of the time text.
  std::string op = ">=";
  size_t at = w.find(op);
  if (at == std::string::npos) {
    op = ">";
    at = w.find(op);
  }
  if (at == std::string::npos) return std::nullopt;
  std::string t = w.substr(at + op.size());
  // Without a second operator, find gives npos and the text is kept to its end. Quotes and outer
  // blanks go next, so " '2024-01-01T00:00:00Z' " is read as 2024-01-01T00:00:00Z.
  t = t.substr(0, t.find(op));
  t.erase(std::remove(t.begin(), t.end(), '\''), t.end());
  t = Trim(t);
  auto time = influxql::ReadBoundTime(t);
  // An offset such as +08:00 alone takes six characters, so a shorter text with "+" cannot end in
  // one.
  if (!time && (t.find('Z') != std::string::npos || (t.find('+') != std::string::npos && t.size() < 6))) {
    throw errors::New400Response(codes::kBadBound, "时间条件无法识别: %s", t);
  }
  return time;
}

// The clauses every path shares, and what the statement of a window or of the item puts
// between them.
struct Clauses {
  // Each text is a finished clause with its own "where" or "and", or empty when the item does not
  // ask for it. The id condition goes into just one of `record_open` and `record_more`, depending
  // on `opened`.
  std::string fields, model, record_open, record_more, department, and_dept, and_data, order, limit;
  // The fields as sent, before quoting; BuildQueries reads the aliases from them.
  std::vector<std::string> field_texts;
  std::string record_id;
  bool opened = false;  // a condition is open before the where slot
};

std::string StatementOf(const std::string& project, const Clauses& c, const std::string& where,
                        const std::string& group) {
  std::string out = "select " + c.fields + " from " + QuoteIdentifier(tsdb::CassandraTable(project, c.model));
  // The slots follow the order CQL wants: conditions, grouping, order, limit. An empty slot leaves
  // only an extra blank.
  for (const std::string* slot : {&c.record_open, &c.record_more, &c.department, &c.and_dept, &c.and_data, &where, &group,
                                  &c.order, &c.limit}) {
    out += " " + *slot;
  }
  return out + ";";
}

Clauses SharedClauses(const json::object& raw, size_t position) {
  Clauses c;
  if (auto it = raw.find("fields"); it == raw.end()) {
    c.fields = "*";
  } else if (it->value().is_array()) {
    const auto& a = it->value().get_array();
    for (size_t i = 0; i < a.size(); ++i) {
      std::optional<std::string> f;
      if (a[i].is_string()) f = FieldOf(a[i].get_string());
      if (!f) {
        throw errors::New400ErrResponse(codes::kFieldRefused, json::object{{"index", int64_t(i + 1)}},
                                        "fields字段中第 %d 个的值为空或者类型错误", i + 1);
      }
      c.field_texts.emplace_back(a[i].get_string());
      c.fields += (c.fields.empty() ? " " : ", ") + *f;
    }
  }
  // When both keys hold a text, "tablename" wins because it is read last.
  if (auto it = raw.find("tableId"); it != raw.end() && it->value().is_string()) c.model = it->value().get_string();
  if (auto it = raw.find("tablename"); it != raw.end() && it->value().is_string()) c.model = it->value().get_string();

  // An item with `uid` reads as one whose condition is already open.
  c.opened = raw.contains("uid");
  if (raw.contains("id")) {
    c.record_id = util::loose::InterfaceTypeToString(raw.at("id"));
    if (c.model.empty()) {
      throw errors::New400ErrResponse(codes::kIDWithoutModel, json::object{{"id", c.record_id}}, "未指定表记录ID %s 对应的表",
                                      c.record_id);
    }
    (c.opened ? c.record_more : c.record_open) = (c.opened ? " and id = " : " where id = ") + QuoteText(c.record_id);
    c.opened = true;
  }
  // The model becomes part of the table name, so its form is checked before a statement is built.
  // The check comes after the id branch, which has an error of its own for an id without a model.
  if (!IsIdentifierForm(c.model)) throw ItemRefused("tableId", position, std::nullopt, "模型ID只能含字母、数字和_");

  if (auto it = raw.find("department"); it != raw.end()) {
    // An empty list adds no clause and leaves `opened` as it was, so the item is not narrowed by
    // department.
    if (const auto ids = influxql::DepartmentIds(it->value(), position); !ids.empty()) {
      c.department = (c.opened ? " and  department IN ( " : " where  department IN ( ") + InList(ids) + " ) ";
      c.opened = true;
    }
  }
  // The permission clause is added on top of the item's own department clause, so a record must
  // pass both. With d1 and d2 permitted and no department asked for, it reads: department IN (
  // 'd1','d2' ,'' ).
  if (const auto ids = influxql::PermittedIds(raw, "andDeptId", position)) {
    // Without a department clause of the item's own, records without a department pass.
    c.and_dept = (c.opened ? " and department IN ( " : " where  department IN ( ") + InList(*ids) +
                 (c.department.empty() ? " ,'' ) " : " ) ");
    c.opened = true;
  }
  if (const auto ids = influxql::PermittedIds(raw, "andDataId", position)) {
    c.and_data = (c.opened ? " and  id IN ( " : " where  id IN ( ") + InList(*ids) + " ) ";
    c.opened = true;
  }

  if (auto it = raw.find("order"); it != raw.end() && it->value().is_string()) {
    std::string text = Trim(it->value().get_string()), direction;
    // The last blank splits the column from its direction: "p1 DESC" gives p1 and "desc". Without
    // a blank the whole text is the column and no direction is written.
    const size_t blank = text.find_last_of(" \t");
    if (blank != std::string::npos) {
      direction = Trim(text.substr(blank + 1));
      std::transform(direction.begin(), direction.end(), direction.begin(),
                     [](unsigned char ch) { return char(std::tolower(ch)); });
      text = Trim(text.substr(0, blank));
    }
    auto name = NameOf(text);
    if (!name || (blank != std::string::npos && direction != "asc" && direction != "desc")) {
      throw ItemRefused("order", position, std::nullopt, "应为列名, 可后跟 asc 或 desc");
    }
    // "time" is written bare; other columns are quoted.
    c.order = "order by " + (*name == "time" ? *name : QuoteIdentifier(*name)) + (direction.empty() ? "" : " " + direction);
  }
  if (auto it = raw.find("limit"); it != raw.end() && it->value().is_number()) {
    // Written without decimals, since JSON may carry the number as 10.0. A limit that is not a
    // number is ignored.
    c.limit = format::Sprintf("limit %.0f", it->value().to_number<double>());
  }
  return c;
}

// The otherCondition elements read as one condition, in a bracket group of its own.
std::string OtherCondition(const json::object& raw, size_t position) {
  auto it = raw.find("otherCondition");
  if (it == raw.end() || !it->value().is_array()) return "";
  // The elements are pieces of one condition and are joined before reading: "p1 > 1" and "or p2 <
  // 3" give "p1 > 1 or p2 < 3". The callers put brackets around the result, or its "or" would
  // reach past the conditions before it. A refusal therefore names no single element.
  std::string joined;
  for (const auto& v : it->value().get_array()) {
    if (v.is_string()) joined += (joined.empty() ? "" : " ") + std::string(v.get_string());
  }
  if (joined.empty()) return "";
  return ReadCondition(joined, "otherCondition", position, std::nullopt);
}

std::vector<std::string> WhereTexts(const json::object& raw) {
  std::vector<std::string> out;
  if (auto it = raw.find("where"); it != raw.end() && it->value().is_array()) {
    for (const auto& v : it->value().get_array()) {
      if (v.is_string()) out.emplace_back(v.get_string());
    }
  }
  return out;
}

// Exactly one of the two members is set: GroupOf tries the time group first and reads the text as
// a column only when that gives nothing.
struct GroupEntry {
  std::string name;  // a column; empty for a time group
  std::optional<influxql::TimeGroup> time;
};

// The text entries of `group`: time groups and column names (others are refused).
std::vector<GroupEntry> GroupOf(const json::object& raw, size_t position) {
  std::vector<GroupEntry> out;
  auto it = raw.find("group");
  if (it == raw.end() || !it->value().is_array()) return out;
  const auto& a = it->value().get_array();
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].is_string()) continue;
    const std::string text(a[i].get_string());
    GroupEntry e;
    e.time = influxql::TimeGroupOf(text, position, i + 1);
    if (!e.time) {
      auto name = NameOf(text);
      if (!name) throw ItemRefused("group", position, i + 1, "应为列名或时间分组");
      e.name = *name;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Builds one statement: the where elements joined by "and", the otherCondition group, then the
// grouping.
Query Plain(const json::object& raw, size_t position, const std::string& project, const Clauses& c) {
  const auto groups = GroupOf(raw, position);
  // Each where element is a condition, and the last one with a lower bound sets the
  // offset of the time buckets (of the first bucket of a fixed length).
  std::string where;
  // Zero stands for no offset, and the time groups are then written without one.
  int64_t offset = 0;
  const auto& texts = WhereTexts(raw);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& w = texts[i];
    for (const auto& g : groups) {
      if (!g.time) continue;
      if (g.time->unit == "mo") {
        throw errors::New400Response(codes::kTimeGroupNumber, "InfluxDB SQL时间分组参数的数字部分不是整数:%dmo", g.time->count);
      }
      const int64_t length = g.time->Seconds();
      if (length == 0) continue;  // years: no offset
      // A bound relative to now is no fixed instant to reckon an offset from, so the offset stays
      // as earlier elements left it.
      if (w.find("now") != std::string::npos) continue;
      if (auto bound = LowerBound(w)) offset = util::schedule::GetInfluxOffset(bound->Unix(), length);
      // Only the first time group that has a length in seconds is used for this element.
      break;
    }
    where += (where.empty() && !c.opened ? " where " : " and ") + ReadCondition(w, "where", position, i + 1);
  }
  if (const std::string other = OtherCondition(raw, position); !other.empty()) {
    where += (where.empty() && !c.opened ? " where ( " : " and ( ") + other + " ) ";
  }
  std::string group;
  for (const auto& g : groups) {
    std::string term = g.name.empty() ? format::Sprintf("time(%d%s", g.time->count, g.time->unit) : QuoteIdentifier(g.name);
    // The bracket opened above is closed here, with the offset in seconds when there is one: 5 and
    // "m" with offset 60 give time(5m,60s), with offset 0 time(5m). A column has no bracket to
    // close.
    if (g.time) term += offset != 0 ? format::Sprintf(",%ds)", offset) : ")";
    group += (group.empty() ? " group by " : ",") + term;
  }
  Query q;
  q.statements.push_back(StatementOf(project, c, where, group));
  return q;
}

// The where slot of a window: its bounds as UTC instants, then the otherCondition group.
std::string WindowCondition(const Clauses& c, const influxql::Window& w, const std::string& other) {
  // The start is included and the end is not, so a record on the border of two adjoining windows
  // is counted in one of them only.
  std::string out = (c.opened ? " and time >= " : " where time >= ") + QuoteText(influxql::StatementTime(w.start)) +
                    " and time < " + QuoteText(influxql::StatementTime(w.end)) + " ";
  if (!other.empty()) out += " and ( " + other + " ) ";
  return out;
}

// Splits the item's time range into windows and writes one statement for each. The where elements
// serve only as the bounds of that range here; the time condition of a statement comes from its
// window, and no group clause is written.
Query Windows(const json::object& raw, size_t position, const std::string& project, const Clauses& c,
              int64_t max_windows) {
  const std::string other = OtherCondition(raw, position);
  const auto texts = WhereTexts(raw);
  Query q;
  std::vector<influxql::Window> windows;
  if (auto type = raw.find("type"); type != raw.end()) {
    // Periods from the anchor of `startTime`; its "hms" is read into a copy.
    json::object start_time = raw.at("startTime").as_object();
    windows = influxql::SamplingWindows(std::string(type->value().get_string()), start_time,
                                        influxql::ReadBounds(texts, true), max_windows);
    q.path = Query::Path::kPeriod;
  } else {
    int64_t count = 0;
    for (const auto& g : GroupOf(raw, position)) {
      // With several quarter groups the last one sets the count.
      if (g.time && g.time->unit == "q") count = g.time->count;
    }
    // IsQuarterGrouped looks only for pieces of text, so an item can arrive here without a real
    // quarter group; it is refused now, before a zero count reaches the window calculation.
    if (count == 0) throw ItemRefused("group", position, std::nullopt, "季度分组应为 time(数字q)");
    windows = influxql::CalendarWindows("q", count, influxql::ReadBounds(texts, true, true), max_windows);
    q.path = Query::Path::kQuarter;
  }
  for (const auto& w : windows) {
    q.statements.push_back(StatementOf(project, c, WindowCondition(c, w, other), ""));
    // Labels run parallel to the statements, one for each quarter window; a period query has none.
    if (q.path == Query::Path::kQuarter) q.labels.push_back(w.label);
  }
  return q;
}

// Quarter-grouped: a group text holding "time(" and "q".
bool IsQuarterGrouped(const json::object& raw) {
  // A loose test that only picks the path: "time(" and "q" must stand in the same entry, as in
  // "time(1q)". The entry is properly parsed later, in Windows.
  auto it = raw.find("group");
  if (it == raw.end() || !it->value().is_array()) return false;
  return std::any_of(it->value().get_array().begin(), it->value().get_array().end(), [](const json::value& v) {
    return v.is_string() && v.get_string().find("time(") != std::string::npos &&
           v.get_string().find('q') != std::string::npos;
  });
}

}  // namespace

// Writes a CQL text literal. A quote inside is doubled so that it does not end the literal:
// O'Brien becomes 'O''Brien'.
std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

std::vector<Query> BuildQueries(const std::vector<json::object>& items, const std::string& project,
                                int64_t max_windows, convert::AliasMap& aliases, const influxql::PointsByModel* points) {
  // The project is part of every table name, so it is checked once, before the first item.
  if (!IsIdentifierForm(project)) {
    throw errors::NewResponse(400, 400, json::object{{"key", "project"}}, "项目ID不能作为表名的一部分: %s", project);
  }
  std::vector<Query> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const json::object& raw = items[i];
    const size_t position = i + 1;
    // Without `points` the conditions are not checked against the points of the model.
    if (points) influxql::CheckConditions(raw, position, influxql::NamesOf(points, influxql::ModelIdOf(raw)));
    const bool period = raw.contains("type");
    if (period) {
      auto start = raw.find("startTime");
      // Such an item is passed over without an error, so the result can hold fewer queries than
      // there are items, and an index in one is not an index in the other.
      if (!raw.at("type").is_string() || start == raw.end() || !start->value().is_object()) continue;
    }
    const Clauses c = SharedClauses(raw, position);
    // "type" takes precedence: an item with both a type and a quarter group is sampled by period.
    Query q = period || IsQuarterGrouped(raw) ? Windows(raw, position, project, c, max_windows)
                                               : Plain(raw, position, project, c);
    q.record_id = c.record_id;
    q.model_id = c.model;
    // Done after the query is built, so an item that is refused adds no aliases.
    convert::FormatTagAliasMap(c.field_texts, aliases, c.model);
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace timeseries::cassandra
