/*
 * Turns a JSON condition document into SQL text whose ? marks line up, in order, with a list of
 * bound parameters. Translate hands each top-level key to Operator, which writes the condition
 * itself or passes it to Plain, Not, Group or JsonEquality, and these call back into Operator for
 * nested documents. Conditions gathers the pieces and their separators, and AppendGroup folds a
 * nested one into its parent. Check takes the same walk with counting in place of writing, so the
 * reports of dropped forms come from the same branches. The translator borrows the column formats,
 * the table description and the report list, so these must outlive its use, and IndexesOf has to
 * be called before Translate to have an effect.
 */
#include "lib/db/condition.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

#include "lib/db/rules.h"
#include "lib/entity/table.h"
#include "lib/format/sprintf.h"
#include "lib/util/seen_texts.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace db {

namespace condition_detail {

// Stands in when the translator was given no column formats, because IsTimeField takes a
// reference. The static lives until the program ends, so the returned reference stays valid.
const util::timeword::ColumnFormats& NoColumns() {
  static const util::timeword::ColumnFormats empty;
  return empty;
}

// The LIKE pattern of a "$regex" text; empty when the text adds nothing.
std::string LikePattern(std::string_view text) {
  if (text.empty()) return "";
  if (text.front() == '^') {
    // A lone "^" has nothing to anchor, so it is kept as a literal character; "^ab" becomes "ab%".
    if (text.size() == 1) return "^%";
    return std::string(text.substr(1)) + "%";
  }
  // "ab$" becomes "%ab", and text without an anchor, such as "ab", becomes "%ab%".
  if (text.back() == '$') return "%" + std::string(text.substr(0, text.size() - 1));
  return "%" + std::string(text) + "%";
}

// The pattern of "$regex" for any value: a text by LikePattern, anything else contained.
std::string AnyLikePattern(const json::value& v) {
  // A number is searched by its text form: 12 gives "%12%".
  if (v.is_string()) return LikePattern(v.get_string());
  return "%" + DefaultText(v) + "%";
}

bool IsEmptyText(const json::value& v) { return v.is_string() && v.get_string().empty(); }

// A column as the conditions write it: straight into the statement text.
struct Column {
  // Holds references and views only, so it must not outlive the call that builds it.
  const ConditionTranslator& t;
  const Rules& rules;
  std::string_view field;
  const json::value* by_value;  // null: the plain identifier
  void AppendTo(std::string& out) const {
    if (by_value) {
      t.AppendFieldByValue(out, field, *by_value);
    } else {
      rules.AppendField(out, field);
    }
  }
};

// The parts of a dotted name.
std::vector<std::string_view> SplitDots(std::string_view name) {
  // Gives at least one part even for an empty name, which is why callers may take front()
  // unchecked. The parts are views into name; "a.b.c" gives a, b, c, and "a..b" has an empty part
  // in the middle.
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t next = name.find('.', start);
    parts.push_back(name.substr(start, next == std::string_view::npos ? next : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return parts;
}

// The LIKE pattern of the value, to be bound.
Param LikeParam(const json::value& v) { return AnyLikePattern(v); }

// Writes "<column><op>?" with the value bound (as `bound` makes it a parameter).
void Compare(ConditionTranslator::Conditions* out, const Column& column, std::string_view op, const json::value& v,
             Param (*bound)(const json::value&) = ToParam) {
  // Counted() has to come before Next(): both raise the count, and in counting mode nothing may be
  // written.
  if (out->Counted()) return;
  Sql& s = out->Next();
  column.AppendTo(s.text);
  s.text += op;
  // One ? was written and one parameter is added; the two must stay paired, since placeholders are
  // matched by position.
  s.params.push_back(bound(v));
}

// An equality's statement of the condition of its column's index that leaves out the rows
// without a value, when the compared texts hold one (and so match no such row).
void StateHasValue(Sql& s, const Column& column) {
  // Extends the condition just written without raising the count, so AppendGroup may leave it
  // without parentheses inside an OR group. That still reads correctly because AND binds tighter
  // than OR.
  s.text += " AND ";
  column.rules.AppendHasValue(s.text, column.field);
}

bool IsNonEmptyText(const json::value& v) { return v.is_string() && !v.get_string().empty(); }

// Writes "<column> = ?", stating the column's index condition where it applies.
void Equal(ConditionTranslator::Conditions* out, const Column& column, const json::value& v) {
  Compare(out, column, " = ?", v);
  // Comparing with an empty text must not state the index condition, since that would exclude the
  // very rows asked for. In counting mode Compare has already counted the condition and there is
  // no text to extend.
  if (out->only_count || !IsNonEmptyText(v) || !column.t.SkipsEmpty(column.field)) return;
  StateHasValue(out->sql, column);
}

// Writes "<column><tail>" with no value.
void Test(ConditionTranslator::Conditions* out, const Column& column, std::string_view tail) {
  if (out->Counted()) return;
  Sql& s = out->Next();
  column.AppendTo(s.text);
  s.text += tail;
}

// Calls keep(v) for each element of the list not met before, in order. Texts, what long
// lists of ids hold, are looked up in a set (a text never equals another kind) kept on
// the stack for lists of ordinary length; other values by comparison with the elements
// kept.
template <class Keep>
void EachDistinct(const json::array& list, Keep keep) {
  // Used only by the long-list path below, and only for values that are not texts.
  std::vector<const json::value*> others;
  if (list.size() <= 8) {
    // A short list: comparing with the elements kept is cheaper than hashing.
    std::array<const json::value*, 8> kept{};
    size_t n = 0;
    for (const auto& v : list) {
      // Scans the n elements kept so far. The list has at most 8 elements, so kept cannot
      // overflow. For [1,2,1] the third element is found and skipped, and keep sees 1 and 2.
      if (std::find_if(kept.begin(), kept.begin() + n, [&](const json::value* k) { return *k == v; }) !=
          kept.begin() + n) {
        continue;
      }
      kept[n++] = &v;
      keep(v);
    }
    return;
  }
  util::SeenTexts texts(list.size());
  for (const auto& v : list) {
    // Insert both looks up and records a text, with a false result meaning it was there already;
    // other values are recorded separately below.
    const bool seen =
        v.is_string()
            ? !texts.Insert(std::string_view(v.get_string()))
            : std::find_if(others.begin(), others.end(), [&](const json::value* k) { return *k == v; }) != others.end();
    if (seen) continue;
    if (!v.is_string()) others.push_back(&v);
    keep(v);
  }
}

// Writes "<column><op>(?,...)" with the list's distinct elements.
void Membership(ConditionTranslator::Conditions* out, const Column& column, std::string_view op,
                const json::array& list) {
  if (out->Counted()) return;
  Sql& s = out->Next();
  column.AppendTo(s.text);
  s.text += op;
  // An empty pair of parentheses is not valid on every engine, so NULL fills them. Neither "in
  // (NULL)" nor "not in (NULL)" is ever true, so the condition selects no row.
  if (list.empty()) {
    s.text += "(NULL)";
    return;
  }
  // Each element adds a separator and a ?, and the closing parenthesis adds one more: three
  // elements give "(?,?,?)", which is 7 characters, or 2*3+1. Repeated elements only make the
  // reserve larger than needed.
  s.text.reserve(s.text.size() + 2 * list.size() + 1);
  s.params.reserve(s.params.size() + list.size());
  // The first separator is the opening parenthesis. This relies on the list not being empty, which
  // the return above ensures.
  char sep = '(';
  EachDistinct(list, [&](const json::value& v) {
    s.text += sep;
    s.text += '?';
    sep = ',';
    s.params.push_back(ToParam(v));
  });
  s.text += ')';
}

// Writes "<column> in (?,...)", stating the column's index condition where it applies.
void In(ConditionTranslator::Conditions* out, const Column& column, std::string_view op, const json::array& list) {
  Membership(out, column, op, list);
  if (out->only_count || list.empty() || !column.t.SkipsEmpty(column.field)) return;
  // One empty text or non-text element is enough to leave the index condition out: for ["a",""] it
  // would remove the rows that "" is meant to match.
  if (std::all_of(list.begin(), list.end(), IsNonEmptyText)) StateHasValue(out->sql, column);
}

// Appends inner as one condition of out, parenthesised when it joins several.
void AppendGroup(ConditionTranslator::Conditions* out, ConditionTranslator::Conditions&& inner, bool always_parens) {
  // An empty group is tested first, so that it neither counts nor leaves a stray separator. A
  // group that has conditions counts as one in its parent, however many it joins.
  if (inner.count == 0 || out->Counted()) return;
  Sql& s = out->Next();
  const bool parens = always_parens || inner.count > 1;
  if (parens) s.text += '(';
  // The inner group is given up: its parameters move rather than being copied at every
  // level of nesting (a permission group of thousands of ids), the whole list at once
  // when the piece holds none yet.
  s.text += inner.sql.text;
  if (s.params.empty()) {
    s.params = std::move(inner.sql.params);
  } else {
    // Appended at the end, after the parameters of earlier conditions, just as the inner text
    // follows the earlier text; any other order would bind values to the wrong ?.
    s.params.insert(s.params.end(), std::make_move_iterator(inner.sql.params.begin()),
                    std::make_move_iterator(inner.sql.params.end()));
  }
  if (parens) s.text += ')';
}

}  // namespace condition_detail

using namespace condition_detail;

Param ToParam(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return std::monostate{};
    case boost::json::kind::bool_:
      return v.get_bool();
    case boost::json::kind::int64:
      return v.get_int64();
    case boost::json::kind::uint64:
      return v.get_uint64();
    case boost::json::kind::double_:
      return v.get_double();
    case boost::json::kind::string:
      return std::string(v.get_string());
    // Lists and documents have no SQL counterpart here, so they travel as JSON text.
    default:
      return json::Marshal(v);
  }
}

std::string DefaultText(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "<nil>";
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::double_:
      return format::FormatFloat(v.get_double());
    // Booleans and integers come here too, and their JSON form is already the plain text, such as
    // true or 42.
    default:
      return json::Marshal(v);
  }
}

std::vector<json::value> Distinct(const json::array& list) {
  std::vector<json::value> out;
  out.reserve(list.size());
  EachDistinct(list, [&](const json::value& v) { out.push_back(v); });
  return out;
}

// Repeated elements are kept, unlike in Membership; a caller that wants them gone passes the list
// through Distinct first.
void AppendList(Sql* out, const std::vector<json::value>& list) {
  if (list.empty()) {
    out->text += "(NULL)";
    return;
  }
  out->text += '(';
  for (size_t i = 0; i < list.size(); ++i) {
    out->text += i ? ",?" : "?";
    out->params.push_back(ToParam(list[i]));
  }
  out->text += ')';
}

ConditionTranslator::ConditionTranslator(Dialect dialect, const util::timeword::ColumnFormats* columns)
    : rules_(RulesOf(dialect)), columns_(columns) {}

ConditionTranslator& ConditionTranslator::IndexesOf(const entity::TableDesc* table) {
  // Cleared before the early return, so a translator reused with a null table, or on an engine
  // without such indexes, does not keep the previous table's columns.
  skipping_empty_.clear();
  if (table == nullptr || !rules_.partial_index()) return *this;
  for (const auto& index : table->indexes) {
    // Stores a view of the name inside the table description. Indexes over several columns are
    // passed over, matching CreateIndexSql, which gives a condition only to single-column ones.
    if (index.skips_empty && index.columns.size() == 1) skipping_empty_.push_back(index.columns.front().name);
  }
  return *this;
}

bool ConditionTranslator::SkipsEmpty(std::string_view field) const {
  return std::find(skipping_empty_.begin(), skipping_empty_.end(), field) != skipping_empty_.end();
}

std::vector<std::string> DroppedForms(Dialect dialect, const json::object& filter) {
  std::vector<std::string> dropped;
  // No column formats are needed: they affect only how a column is written, never which forms are
  // dropped.
  ConditionTranslator(dialect).ReportDropped(&dropped).Check(filter);
  return dropped;
}

void ConditionTranslator::Dropped(std::string_view field, std::string_view form) const {
  // Gives texts such as "state: $exists is not a boolean"; for a group the operator name takes the
  // place of the field.
  if (dropped_ != nullptr) dropped_->push_back(format::Sprintf("%s: %s", field, form));
}

Sql ConditionTranslator::Translate(const json::object& filter) const {
  Conditions out(" AND ");
  out.sql.text.reserve(64 * filter.size());
  out.sql.params.reserve(2 * filter.size());
  // The key is passed both as field and as operator: "$or" is then recognised as an operator,
  // while an ordinary name has no leading $ and goes to Plain as the column.
  for (const auto& [key, value] : filter) Operator(key, key, value, &out);
  // The move is written out because a member of a local is not moved implicitly on return.
  return std::move(out.sql);
}

void ConditionTranslator::Check(const json::object& filter) const {
  Conditions out(" AND ", true);
  for (const auto& [key, value] : filter) Operator(key, key, value, &out);
}

bool ConditionTranslator::IsTimeValue(std::string_view field, const json::value& value) const {
  // The length check is the cheapest and rejects most texts before the column lookup and the
  // parse.
  if (!value.is_string() || value.get_string().size() != util::timex::kDateTimeLayout.size()) return false;
  if (!util::timeword::IsTimeField(field, columns_ ? *columns_ : NoColumns())) return false;
  // Only whether the text parses matters; the time itself is thrown away and the value is still
  // bound as text.
  return util::timex::TryParse(util::timex::kDateTimeLayout, value.get_string(), util::timex::Zone::UTC())
      .has_value();
}

std::string ConditionTranslator::GetFieldByValue(std::string_view field, const json::value& value) const {
  std::string out;
  AppendFieldByValue(out, field, value);
  return out;
}

void ConditionTranslator::AppendFieldByValue(std::string& out, std::string_view field,
                                             const json::value& value) const {
  if (!IsTimeValue(field, value)) return rules_.AppendField(out, field);
  rules_.AppendTimeColumn(out, field);
}

void ConditionTranslator::Operator(std::string_view field, std::string_view key, const json::value& value,
                                   Conditions* out) const {
  if (key.empty() || key.front() != '$') return Plain(field, value, out);
  const bool dotted = field.find('.') != std::string_view::npos;
  // Carries the value along so that a column compared with a time text can be written in its time
  // form. That decision is made only when the column is written, so counting does not pay for it.
  const Column column{*this, rules_, field, &value};

  if (key == "$eq") {
    if (dotted) return JsonEquality(field, value, out);
    // "= NULL" is never true in SQL, so null needs its own test here and under $ne.
    if (value.is_null()) return Test(out, column, " is null");
    return Equal(out, column, value);
  }
  if (key == "$ne") {
    if (value.is_null()) return Test(out, column, " is not NULL");
    return Compare(out, column, " != ?", value);
  }
  if (key == "$gt") return Compare(out, column, " > ?", value);
  if (key == "$gte") return Compare(out, column, " >= ?", value);
  if (key == "$lt") return Compare(out, column, " < ?", value);
  if (key == "$lte") return Compare(out, column, " <= ?", value);
  if (key == "$in" || key == "$nin") {
    if (!value.is_array()) return Dropped(field, std::string(key) + " is not a list");
    // Only $in can state the index condition. $nin goes straight to Membership, because a row
    // without a value is not ruled out by the list.
    if (key == "$in") return In(out, column, " in ", value.get_array());
    return Membership(out, column, " not in ", value.get_array());
  }
  if (key == "$regex") {
    // LikePattern would give an empty pattern, which matches only empty texts, so the condition is
    // left out. It is not reported as dropped.
    if (IsEmptyText(value)) return;
    return Compare(out, column, " like ?", value, LikeParam);
  }
  if (key == "$exists") {
    if (!value.is_bool()) return Dropped(field, "$exists is not a boolean");
    return Test(out, column, value.get_bool() ? " is not null" : " is null");
  }
  if (key == "$or") return Group(value, " OR ", out);
  if (key == "$and") return Group(value, " AND ", out);
  if (key == "$not") return Not(field, value, out);
  Plain(field, value, out);
}

namespace {
// Compares the characters, not the pointers, since equal literals need not share an address.
const char* GroupName(const char* joiner) { return std::string_view(joiner) == " OR " ? "$or" : "$and"; }
}  // namespace

void ConditionTranslator::Group(const json::value& value, const char* joiner, Conditions* out) const {
  Conditions group(joiner, out->only_count);
  if (value.is_object()) {
    // A document is one group of plain equalities, without operator translation.
    Conditions all(" AND ", out->only_count);
    // {"$or": {"a": 1, "b": null}} gives (a = ? AND b IS NULL). Keys are taken as column names
    // even when they begin with $, and a nested document is bound as JSON text.
    for (const auto& [k, v] : value.get_object()) {
      const Column col{*this, rules_, k, nullptr};
      if (v.is_null()) {
        Test(&all, col, " IS NULL");
      } else if (v.is_array()) {
        In(&all, col, " IN ", v.get_array());
      } else {
        Equal(&all, col, v);
      }
    }
    if (all.count == 0) Dropped(GroupName(joiner), "an empty document");
    return AppendGroup(out, std::move(all), true);
  }
  if (!value.is_array()) return Dropped(GroupName(joiner), "neither a list nor a document");
  // Keys within an element are joined with AND and the elements with the joiner. Under $or,
  // [{"a":1,"b":2},{"c":3}] gives ((a = ? AND b = ?) OR c = ?): the first element holds two
  // conditions and gets parentheses, the second holds one and does not, and the whole group always
  // does.
  for (const auto& element : value.get_array()) {
    if (!element.is_object()) {
      Dropped(GroupName(joiner), "an element that is not a document");
      continue;  // an empty group adds nothing
    }
    Conditions parts(" AND ", out->only_count);
    for (const auto& [k, v] : element.get_object()) Operator(k, k, v, &parts);
    if (parts.count == 0) Dropped(GroupName(joiner), "an element that adds no condition");
    AppendGroup(&group, std::move(parts), false);
  }
  // Reported in addition to the elements above; the AppendGroup that follows then adds nothing.
  if (group.count == 0) Dropped(GroupName(joiner), "no condition");
  AppendGroup(out, std::move(group), true);
}

void ConditionTranslator::Not(std::string_view field, const json::value& value, Conditions* out) const {
  const Column column{*this, rules_, field, nullptr};
  if (!value.is_object()) {
    if (value.is_array()) return Membership(out, column, " not in ", value.get_array());
    return Compare(out, column, " != ?", value);
  }
  // Negating a range turns its AND into OR: {"$gt": 1, "$lt": 5} under $not becomes (a <= ? OR a
  // >= ?).
  Conditions alternatives(" OR ", out->only_count);
  // $regex and $in below write straight to out, so an empty alternatives group alone does not
  // prove that nothing was added; the count from before the loop settles it.
  const int before = out->count;
  for (const auto& [op, v] : value.get_object()) {
    if (op == "$gt") {
      Compare(&alternatives, column, " <= ?", v);
    } else if (op == "$gte") {
      Compare(&alternatives, column, " < ?", v);
    } else if (op == "$lt") {
      Compare(&alternatives, column, " >= ?", v);
    } else if (op == "$lte") {
      Compare(&alternatives, column, " > ?", v);
    } else if (op == "$regex") {
      if (IsEmptyText(v)) {
        Dropped(field, "$not with an empty $regex");
      } else {
        Compare(out, column, " not like ?", v, LikeParam);
      }
    } else if (op == "$in") {
      if (v.is_array()) {
        Membership(out, column, " not in ", v.get_array());
      } else {
        // A value that is not a list is treated as a list of one.
        Compare(out, column, " != ?", v);
      }
    } else {
      Dropped(field, "$not with " + std::string(op));
    }
  }
  if (alternatives.count == 0 && out->count == before) Dropped(field, "$not that adds no condition");
  AppendGroup(out, std::move(alternatives), true);
}

void ConditionTranslator::Plain(std::string_view field, const json::value& value, Conditions* out) const {
  const bool dotted = field.find('.') != std::string_view::npos;
  if (value.is_array()) {
    if (!dotted) return In(out, Column{*this, rules_, field, nullptr}, " in ", value.get_array());
    Conditions alternatives(" OR ", out->only_count);
    // A JSON path has no membership form here, so a list becomes one equality per element, joined
    // with OR.
    for (const auto& element : value.get_array()) JsonEquality(field, element, &alternatives);
    return AppendGroup(out, std::move(alternatives), true);
  }
  if (value.is_object()) {
    if (value.get_object().empty()) Dropped(field, "an empty document");
    // Several operators on one field each become a condition of out: {"$gte": 1, "$lt": 5} gives a
    // >= ? AND a < ? at the top level.
    for (const auto& [k, v] : value.get_object()) Operator(field, k, v, out);
    return;
  }
  if (dotted) return JsonEquality(field, value, out);
  const Column column{*this, rules_, field, nullptr};
  if (value.is_null()) return Test(out, column, " IS NULL");
  Equal(out, column, value);
}

void ConditionTranslator::JsonEquality(std::string_view field, const json::value& value, Conditions* out) const {
  if (out->Counted()) return;
  std::vector<std::string_view> parts = SplitDots(field);
  const std::string_view column = parts.front();
  // For "data.size.w" the column is data and the path left is size, w. A field without a dot would
  // leave an empty path, and callers send only dotted ones.
  parts.erase(parts.begin());
  rules_.AppendJsonEquality(out->Next(), column, parts, value);
}

// An empty path gives "$", the whole document. Quoting each part lets names with spaces or quotes
// pass: x"y is written as "x\"y".
std::string JsonPathText(const std::vector<std::string_view>& path) {
  std::string text = "$";
  for (std::string_view p : path) {
    // A JSON string with the standard escapes: neither engine reads the \u003c form of
    // "<" that the stored-text writer uses.
    text += "." + boost::json::serialize(boost::json::string_view(p.data(), p.size()));
  }
  return text;
}

std::string ConditionTranslator::JsonFilter(std::string_view name) const {
  std::vector<std::string_view> parts = SplitDots(name);
  if (parts.size() == 1) return std::string(name);
  const std::string_view column = parts.front();
  parts.erase(parts.begin());
  return rules_.JsonPathExpr(column, parts);
}

}  // namespace db
