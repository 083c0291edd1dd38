/*
 * Turns query items into TDengine select statements. BuildStatements checks the project and walks
 * the items, and Plain builds each one: it reads the group, then the select list, the conditions
 * and the closing clauses, and joins them into text. The order matters, since the group decides
 * how fields are selected and the selected names decide what an order may use. An item gives one
 * statement, or one per window when it groups by quarters or samples by instant. Refused input
 * throws, so one bad item ends the whole call.
 */
#include "core/timeseries/tdengine/builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "core/timeseries/errors.h"
#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/influxql/items.h"
#include "core/timeseries/influxql/windows.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/tsdb/series_name.h"
#include "lib/tsdb/tdengine/client.h"
#include "lib/util/loose_values.h"
#include "lib/util/schedule_times.h"

namespace timeseries::tdengine {

namespace {

// The number of bytes LikeSuffix keeps from the end of an id, and the length above which a
// permitted record is matched by pattern and not by equality.
constexpr size_t kSuffix = 18;

using tsdb::tdengine::QuoteIdentifier;
using tsdb::tdengine::QuoteText;

std::string Identifier(std::string_view name) { return QuoteIdentifier(name); }
std::string Text(std::string_view text) { return QuoteText(text); }
std::string InstantOf(int64_t nanos) { return QuoteText(influxql::InstantText(nanos)); }

// The store's units: b (ns), u, a (ms), s, m, h, d, w; the largest that counts it exactly.
std::string DurationOf(int64_t nanos, std::string_view) {
  // Example: 5'400'000'000'000 ns is one and a half hours, so h cannot count it exactly and m
  // does, with 90.
  return influxql::DurationIn(nanos,
                              {{604'800'000'000'000, "w"},
                               {86'400'000'000'000, "d"},
                               {3'600'000'000'000, "h"},
                               {60'000'000'000, "m"},
                               {1'000'000'000, "s"},
                               {1'000'000, "a"},
                               {1'000, "u"}},
                              "b");
}

// What the shared condition reader uses to write names, texts, instants and durations for this
// store. The values go in by position, so their order has to follow Dialect's own members.
const influxql::Dialect kDialect{&Identifier, &Text, &InstantOf, &DurationOf, "`ts`", "now", false};

errors::ResponseError Refused(std::string_view key, size_t item, std::optional<size_t> element, std::string_view why) {
  return influxql::ItemRefused(key, item, element, why);
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which the
  // bytes of UTF-8 text can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}


// A tag name as sent: an identifier, or a name between double quotes.
std::optional<std::string> NameOf(std::string_view text) {
  std::string t = Trim(text);
  // One pair of quotes is taken off and the inside meets the same rules, so "a_b" gives a_b while
  // "a b" is refused for its blank.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (t.empty() || std::isdigit(static_cast<unsigned char>(t[0]))) return std::nullopt;
  // Bytes from 0x80 up are let through so that names in UTF-8, such as Chinese ones, are accepted.
  if (!std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; })) {
    return std::nullopt;
  }
  return t;
}

// One parsed time term. TimeTermOf returns it with a count above zero and the unit as sent, so a
// month may still be "mo" here; Interval rewrites it.
struct TimeTerm {
  int64_t count = 0;
  std::string unit;
};

// "time(" count unit ")" with unit s m h d w n mo y q; nullopt for a text of another form.
std::optional<TimeTerm> TimeTermOf(const std::string& text, size_t item, size_t element) {
  const std::string t = Trim(text);
  // The prefix test fails for an empty text, so back() is not reached on one. A text that passes
  // both tests has at least the six characters of "time()", which keeps size() - 6 below from
  // wrapping.
  if (t.rfind("time(", 0) != 0 || t.back() != ')') return std::nullopt;
  const std::string inner = Trim(t.substr(5, t.size() - 6));
  size_t digits = 0;
  while (digits < inner.size() && std::isdigit(static_cast<unsigned char>(inner[digits]))) ++digits;
  TimeTerm term;
  // Whatever follows the digits is the unit: time(15m) gives 15 and "m", while time(15 m) is
  // refused because its unit would be " m", blank included.
  term.unit = inner.substr(digits);
  static const std::vector<std::string> kUnits = {"s", "m", "h", "d", "w", "n", "mo", "y", "q"};
  if (digits == 0 || std::find(kUnits.begin(), kUnits.end(), term.unit) == kUnits.end()) {
    throw errors::New400Response(codes::kTimeGroupNumber, "时间分组应为 time(整数+单位):%s", inner);
  }
  // At least one digit is certain here, so the catch is for a number too large for stoll, such as
  // twenty nines. Zero parses and is refused by the check after it.
  try {
    term.count = std::stoll(inner.substr(0, digits));
  } catch (const std::exception&) {
    throw errors::New400Response(codes::kTimeGroupNumber, "时间分组参数的数字部分不是整数:%s", inner);
  }
  if (term.count <= 0) throw errors::New400Response(codes::kTimeGroupNumber, "时间分组的数字部分须大于0:%s", inner);
  (void)item;
  (void)element;
  return term;
}

// Runs the shared reader with this store's dialect and turns its ConditionError into a refusal
// that names the key, item and element. Other exceptions pass through unchanged.
std::string ReadCondition(const std::string& text, std::string_view key, size_t item, std::optional<size_t> element) {
  try {
    return influxql::ReadCondition(text, kDialect);
  } catch (const influxql::ConditionError& e) {
    throw influxql::ConditionRefused(e, key, item, element);
  }
}

// "( a or b )" of department patterns.
std::string DepartmentGroup(const std::vector<std::string>& ids, bool or_empty) {
  // The outer parentheses keep the "or" chain together when the statement joins its conditions
  // with "and". With or_empty, rows whose department is the empty text match as well.
  std::string out = "( ";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? " or " : "") + std::string("`department` like ") + LikeSuffix(ids[i]);
  return out + (or_empty ? " or `department` = '' )" : " )");
}

// An item's "group": tag names and at most one time term.
struct Grouping {
  std::optional<TimeTerm> time;
  std::vector<std::string> names;
  // True for any group array that is read, even an empty one; the select list then gets no leading
  // ts and the null-value conditions are left out.
  bool given = false;
};

Grouping ReadGroup(const json::object& raw, size_t position, const std::string* sampling_type) {
  Grouping out;
  const auto group = raw.find("group");
  // An instant-sampling item reads no group: its windows are its periods.
  out.given = sampling_type == nullptr && group != raw.end() && group->value().is_array();
  if (!out.given) return out;
  const auto texts = influxql::TextElements(group->value().as_array(), "group", position);
  for (size_t i = 0; i < texts.size(); ++i) {
    // The time form is tried first. A text of another form comes back empty and is read as a tag
    // name, while one such as time(5x) throws inside the call and does not reach NameOf.
    if (auto t = TimeTermOf(texts[i], position, i + 1)) {
      if (out.time) throw Refused("group", position, i + 1, "只能有一个时间分组");
      out.time = t;
      continue;
    }
    auto name = NameOf(texts[i]);
    if (!name) throw Refused("group", position, i + 1, "应为标签名或时间分组");
    out.names.push_back(*name);
  }
  return out;
}

// An item's select list from its "fields", with the names an "order" may take and the
// null-value conditions of its plain fields.
struct Selection {
  // May be left empty or start with a blank; Plain trims it and writes * for an empty one.
  std::string list;
  // The selected names start with ts and time, so an item can be ordered by time without listing
  // it in its fields.
  std::vector<std::string> field_texts, selected{"ts", "time"}, null_checks;
  bool functions = false;
};

Selection ReadSelect(const json::object& raw, bool grouped) {
  Selection out;
  auto it = raw.find("fields");
  if (it == raw.end()) {
    out.list = "*";
    return out;
  }
  if (!it->value().is_array()) return out;
  const auto& a = it->value().get_array();
  // Two passes, because whether ts leads the list depends on all the fields: a function in the
  // last one already rules it out.
  std::vector<influxql::FieldExpr> exprs;
  for (size_t i = 0; i < a.size(); ++i) {
    std::optional<influxql::FieldExpr> f;
    if (a[i].is_string()) f = influxql::ParseField(a[i].get_string());
    if (!f) {
      throw errors::New400ErrResponse(codes::kFieldRefused, json::object{{"index", int64_t(i + 1)}},
                                      "fields字段中第 %d 个的值为空或者类型错误", i + 1);
    }
    out.field_texts.emplace_back(a[i].get_string());
    out.functions = out.functions || !f->function.empty();
    exprs.push_back(*f);
  }
  // An ungrouped plain field a gives ts followed by a. With a function or a group no ts is added,
  // so the mean of a gives avg of a alone.
  if (!grouped && !out.functions && !exprs.empty()) out.list = "ts";
  for (const auto& f : exprs) {
    std::string e;
    if (f.function.empty()) {
      e = QuoteIdentifier(f.id);
      // Compares with the text 'null', not with SQL NULL. ReadConditions uses these only for an
      // item with no group, function or window.
      out.null_checks.push_back(QuoteIdentifier(f.id) + " <> 'null'");
    } else {
      e = (f.function == "mean" ? std::string("avg") : f.function) + "(" + QuoteIdentifier(f.id);
      for (const auto& arg : f.args) e += ", " + arg;
      e += ")";
    }
    if (!f.alias.empty()) e += " AS " + QuoteIdentifier(f.alias);
    // With an alias, an order has to use the alias; without one it uses the field's id, even when
    // a function wraps the field.
    out.selected.push_back(f.alias.empty() ? f.id : f.alias);
    out.list += (out.list.empty() ? " " : ", ") + e;
  }
  return out;
}

// An item's conditions, in order: record, departments, permitted departments, permitted
// records, where, otherCondition, null values. A windowed item reads its `where` for its
// range alone (each window is its own time condition) and writes no null-value
// conditions; its otherCondition is added per window.
struct Conditions {
  std::vector<std::string> conjuncts;
  // The where texts as sent, kept because ReadBounds takes the time range from them and not from
  // the rewritten conditions.
  std::vector<std::string> where_texts;
  // Kept apart from the conjuncts so that Plain can place it after each window's time condition;
  // empty when the item has none.
  std::string other;
};

Conditions ReadConditions(const json::object& raw, size_t position, const std::string* record_id, bool windowed,
                          bool null_checked, const std::vector<std::string>& null_checks) {
  Conditions out;
  auto& conjuncts = out.conjuncts;
  if (record_id) conjuncts.push_back("`id` = " + QuoteText(*record_id));
  bool has_department_clause = false;
  if (auto it = raw.find("department"); it != raw.end()) {
    if (const auto ids = influxql::DepartmentIds(it->value(), position); !ids.empty()) {
      conjuncts.push_back(DepartmentGroup(ids, false));
      has_department_clause = true;
    }
  }
  if (const auto ids = influxql::PermittedIds(raw, "andDeptId", position)) {
    // Joined to the clause above with "and", so the permitted list narrows the departments asked
    // for. Rows with an empty department pass this clause just when the item asked for no
    // department.
    conjuncts.push_back(DepartmentGroup(*ids, !has_department_clause));
  }
  if (const auto permitted = influxql::PermittedIds(raw, "andDataId", position)) {
    const auto& ids = *permitted;
    std::string c = "( ";
    for (size_t i = 0; i < ids.size(); ++i) {
      c += i ? " or " : "";
      // An id of more than 18 bytes is matched on its last 18 by pattern; one of 18 or fewer has
      // to be equal in full.
      c += ids[i].size() > kSuffix ? "`id` like " + LikeSuffix(ids[i]) : "`id` = " + QuoteText(ids[i]);
    }
    conjuncts.push_back(c + " )");
  }
  if (auto it = raw.find("where"); it != raw.end() && it->value().is_array()) {
    const auto& a = it->value().get_array();
    for (size_t i = 0; i < a.size(); ++i) {
      // A skipped element still counts, so the position in a refusal is the one in the caller's
      // own array.
      if (!a[i].is_string()) continue;
      out.where_texts.emplace_back(a[i].get_string());
      // Read for a windowed item too, though its result is then dropped: a malformed condition is
      // refused there as well.
      const std::string c = ReadCondition(std::string(a[i].get_string()), "where", position, i + 1);
      if (!windowed) conjuncts.push_back(c);
    }
  }
  if (auto it = raw.find("otherCondition"); it != raw.end() && it->value().is_array()) {
    std::string joined;
    for (const auto& v : it->value().get_array()) {
      if (v.is_string()) joined += (joined.empty() ? "" : " ") + std::string(v.get_string());
    }
    // The pieces are read as one condition, so "a > 1", "or", "b < 2" may be sent apart, and a
    // refusal names no element. The parentheses keep an "or" inside from spilling over the
    // neighbouring conditions.
    if (!joined.empty()) out.other = "( " + ReadCondition(joined, "otherCondition", position, std::nullopt) + " )";
  }
  if (!windowed && !out.other.empty()) conjuncts.push_back(out.other);
  if (!windowed && null_checked) conjuncts.insert(conjuncts.end(), null_checks.begin(), null_checks.end());
  return out;
}

// The time window: the store's interval, with the offset of the start bound for days,
// hours and weeks; empty without a time term.
std::string Interval(const std::optional<TimeTerm>& time, const std::vector<std::string>& where_texts) {
  if (!time) return {};
  // TDengine writes a calendar month as n, so mo and n give the same interval.
  const std::string unit = time->unit == "mo" ? "n" : time->unit;
  std::string interval = format::Sprintf("interval(%d%s", time->count, unit);
  // Stays 0 for units other than d, h and w, which then get no offset. For 2h it becomes 7200.
  int64_t seconds = 0;
  if (unit == "d") seconds = time->count * 86400;
  if (unit == "h") seconds = time->count * 3600;
  if (unit == "w") seconds = time->count * 604800;
  if (seconds > 0) {
    const auto bounds = influxql::ReadBounds(where_texts, false);
    // The start bound may be missing here, and the interval is then written without an offset.
    // With one, an offset of 3600 on a one-day window gives interval(1d,3600s).
    if (bounds.start) {
      if (const int64_t offset = util::schedule::GetInfluxOffset(bounds.start->Unix(), seconds); offset != 0) {
        interval += format::Sprintf(",%ds", offset);
      }
    }
  }
  return interval + ")";
}

// "fill(...)" of the item's "fill"; none without one.
std::optional<std::string> FillClause(const json::object& raw, size_t position) {
  auto it = raw.find("fill");
  if (it == raw.end() || !it->value().is_string()) return std::nullopt;
  std::string mode = Lower(Trim(it->value().get_string()));
  // The prefix is optional: "value, 5" and "5" both give fill(value,5). What reaches the statement
  // is a plain number or one of the five words below.
  if (mode.rfind("value,", 0) == 0) mode = Trim(mode.substr(6));
  if (influxql::IsPlainNumber(mode)) return "fill(value," + mode + ")";
  if (mode == "null" || mode == "none" || mode == "prev" || mode == "next" || mode == "linear") {
    return "fill(" + mode + ")";
  }
  throw Refused("fill", position, std::nullopt, "应为 null、none、prev、next、linear 或数字");
}

// "order by ..." of the item's "order": a selected column, then asc or desc; none without one.
std::optional<std::string> OrderClause(const json::object& raw, size_t position,
                                       const std::vector<std::string>& selected) {
  auto it = raw.find("order");
  if (it == raw.end() || !it->value().is_string()) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  // The added blank closes the last word, so nothing is left to push after the loop.
  for (char ch : Trim(it->value().get_string()) + " ") {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += ch;
    }
  }
  // A single word sorts ascending. Three or more words also get "asc" here but are refused by the
  // count below, which is tested before words[0] is read.
  const std::string direction = words.size() == 2 ? Lower(words[1]) : "asc";
  if (words.empty() || words.size() > 2 || (direction != "asc" && direction != "desc") ||
      std::find(selected.begin(), selected.end(), words[0]) == selected.end()) {
    throw Refused("order", position, std::nullopt, "应为 ts 或所选的列, 后跟 asc 或 desc");
  }
  // Both names mean the time column: "time DESC" becomes an order by ts, descending.
  const std::string column = words[0] == "time" ? "ts" : words[0];
  return "order by " + QuoteIdentifier(column) + " " + direction;
}

// What follows the conditions: the interval, the group, fill, order, limit and offset.
std::vector<std::string> Tail(const json::object& raw, size_t position, const std::string& interval,
                              const std::vector<std::string>& group_names, const std::vector<std::string>& selected) {
  std::vector<std::string> tail;
  if (!interval.empty()) tail.push_back(interval);
  if (!group_names.empty()) {
    std::string g = "group by ";
    for (size_t i = 0; i < group_names.size(); ++i) g += (i ? "," : "") + QuoteIdentifier(group_names[i]);
    tail.push_back(g);
  }
  if (auto fill = FillClause(raw, position)) tail.push_back(std::move(*fill));
  if (auto order = OrderClause(raw, position, selected)) tail.push_back(std::move(*order));
  for (const char* key : {"limit", "offset"}) {
    auto it = raw.find(key);
    // A limit or offset that is missing or not a number is left out without a refusal; a negative
    // or non-finite number is refused.
    if (it == raw.end() || !it->value().is_number()) continue;
    const double n = it->value().to_number<double>();
    if (!std::isfinite(n) || n < 0) throw Refused(key, position, std::nullopt, "应为不小于0的数字");
    // Writes a whole number without an exponent, so 1e6 becomes 1000000; a fraction is rounded,
    // 2.6 to 3.
    tail.push_back(format::Sprintf("%s %.0f", key, n));
  }
  return tail;
}

// A plain item gives one statement; a quarter item one per window of its range.
std::vector<Statement> Plain(const json::object& raw, size_t position, const std::string& project, int64_t max_windows,
                             convert::AliasMap& aliases, const std::string* sampling_type = nullptr) {
  Statement st;
  if (auto it = raw.find("tableId"); it != raw.end() && it->value().is_string()) st.model_id = it->value().get_string();
  // Read second, so tablename wins when an item has both keys as text.
  if (auto it = raw.find("tablename"); it != raw.end() && it->value().is_string()) st.model_id = it->value().get_string();
  const bool has_id = raw.contains("id"), has_uid = raw.contains("uid");
  if (has_id) st.record_id = util::loose::InterfaceTypeToString(raw.at("id"));
  // A record id alone does not say which table to read. This test comes before the form check so
  // that the case gets a code of its own.
  if (has_id && st.model_id.empty()) {
    throw errors::New400ErrResponse(codes::kIDWithoutModel, json::object{{"id", st.record_id}}, "未指定表记录ID %s 对应的表",
                                    st.record_id);
  }
  if (!tsdb::tdengine::IsIdentifierForm(st.model_id)) throw Refused("tableId", position, std::nullopt, "模型ID只能含字母、数字和_");

  const Grouping group = ReadGroup(raw, position, sampling_type);
  const auto& time = group.time;
  const auto& group_names = group.names;
  const Selection select = ReadSelect(raw, group.given);
  const bool quarter = time && time->unit == "q";
  // For a windowed item the conditions carry no time range of their own; each window adds its
  // bounds further down.
  const bool windowed = quarter || sampling_type != nullptr;
  const Conditions conditions = ReadConditions(raw, position, has_id ? &st.record_id : nullptr, windowed,
                                               !group.given && !select.functions, select.null_checks);
  const auto& conjuncts = conditions.conjuncts;
  const auto& where_texts = conditions.where_texts;
  const auto& other = conditions.other;
  // Built once and shared by all the windows, so a limit or offset counts within each window and
  // not over the whole range.
  const std::vector<std::string> tail =
      Tail(raw, position, Interval(time, where_texts), group_names, select.selected);

  const std::string shown = Trim(select.list);
  auto text_of = [&](const std::vector<std::string>& all) {
    std::string text = "select " + (shown.empty() ? std::string("*") : shown);
    text += " from " + QuoteIdentifier(tsdb::TdengineDatabase(project)) + "." + QuoteIdentifier(tsdb::TdengineSuperTable(st.model_id));
    for (size_t i = 0; i < all.size(); ++i) text += ((i == 0 && !has_uid) ? " where " : " and ") + all[i];
    for (const auto& t : tail) text += " " + t;
    return text + ";";
  };
  st.groups = group_names;
  // Names decide first: without them the shape is kOne even with a time term. A windowed item
  // replaces this choice below.
  st.shape = group_names.empty() ? Statement::Shape::kOne
             : time              ? Statement::Shape::kGroups
                                 : Statement::Shape::kGroupsWithStart;
  // Runs before the split into windows, so the aliases are recorded once per item.
  convert::FormatTagAliasMap(select.field_texts, aliases, st.model_id);
  if (!windowed) {
    st.text = text_of(conjuncts);
    return {st};
  }
  std::vector<influxql::Window> windows;
  // BuildStatements passes a sampling type only after it has found startTime to be an object, so
  // reading it below does not fail.
  if (sampling_type != nullptr) {
    // One window per period from the sampling instant; the range needs both bounds.
    json::object start_time = raw.at("startTime").as_object();
    windows = influxql::SamplingWindows(*sampling_type, start_time, influxql::ReadBounds(where_texts, true), max_windows);
    st.shape = Statement::Shape::kSampling;
  } else {
    // Quarter windows at UTC+8, every `count` quarters; the range needs both bounds.
    windows = influxql::CalendarWindows("q", time->count, influxql::ReadBounds(where_texts, true, true), max_windows);
    st.shape = Statement::Shape::kQuarter;
  }
  // Gathered before the loop because each quarter statement carries the labels of the whole range,
  // not just its own.
  std::vector<std::string> labels;
  for (const auto& w : windows) labels.push_back(w.label);
  std::vector<Statement> out;
  for (const auto& w : windows) {
    std::vector<std::string> all = conjuncts;
    // The start is included and the end is not, so a row on the border of two adjoining windows
    // falls in the later one alone.
    all.push_back("`ts` >= " + QuoteText(influxql::StatementTime(w.start)) +
                  " and `ts` < " + QuoteText(influxql::StatementTime(w.end)));
    if (!other.empty()) all.push_back(other);
    // The copy brings the model, record, groups and shape along; just the text, and a quarter's
    // labels, differ from window to window.
    Statement window = st;
    window.text = text_of(all);
    if (st.shape == Statement::Shape::kQuarter) window.labels = labels;
    out.push_back(std::move(window));
  }
  return out;
}

}  // namespace

// Gives a quoted pattern that matches the id's last 18 bytes anywhere in a value; a shorter id is
// used whole.
std::string LikeSuffix(std::string_view id) {
  const std::string_view part = id.size() > kSuffix ? id.substr(id.size() - kSuffix) : id;
  std::string out = "'%";
  for (char ch : part) {
    // Escaped so that these characters stand for themselves: a_b becomes '%a\_b%' and does not
    // match axb. A bare quote would end the text early.
    if (ch == '%' || ch == '_' || ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "%'";
}

// Statements come out in item order, and those of a windowed item in window order. No items give
// an empty result, but the project is checked even then.
std::vector<Statement> BuildStatements(const std::vector<json::object>& items, const std::string& project,
                                       int64_t max_windows, convert::AliasMap& aliases,
                                       const influxql::PointsByModel* points) {
  if (!tsdb::tdengine::IsIdentifierForm(project)) {
    throw errors::NewResponse(400, 400, json::object{{"key", "project"}}, "项目ID不能作为数据库名: %s", project);
  }
  std::vector<Statement> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const json::object& raw = items[i];
    // With known points given, the conditions are checked before the type is looked at, so an item
    // skipped below can still be refused here.
    if (points) influxql::CheckConditions(raw, i + 1, influxql::NamesOf(points, influxql::ModelIdOf(raw)));
    if (auto type = raw.find("type"); type != raw.end()) {
      auto start = raw.find("startTime");
      // Such an item gives no statement and no error, and a windowed one can give several, so
      // results cannot be matched to items by index.
      if (!type->value().is_string() || start == raw.end() || !start->value().is_object()) continue;
      const std::string sampling_type(type->value().get_string());
      for (auto& st : Plain(raw, i + 1, project, max_windows, aliases, &sampling_type)) out.push_back(std::move(st));
      continue;
    }
    for (auto& st : Plain(raw, i + 1, project, max_windows, aliases)) {
      logger::Debugf("tdengine查询sql: %s", st.text);
      out.push_back(std::move(st));
    }
  }
  return out;
}

}  // namespace timeseries::tdengine
