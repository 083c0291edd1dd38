#include "lib/db/condition.h"

#include <algorithm>

#include "lib/format/sprintf.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace db {

namespace condition_detail {

const util::timeword::ColumnFormats& NoColumns() {
  static const util::timeword::ColumnFormats empty;
  return empty;
}

// The LIKE pattern of a "$regex" text; empty when the text adds nothing.
std::string LikePattern(std::string_view text) {
  if (text.empty()) return "";
  if (text.front() == '^') {
    if (text.size() == 1) return "^%";
    return std::string(text.substr(1)) + "%";
  }
  if (text.back() == '$') return "%" + std::string(text.substr(0, text.size() - 1));
  return "%" + std::string(text) + "%";
}

// The pattern of "$regex" for any value: a text by LikePattern, anything else contained.
std::string AnyLikePattern(const json::value& v) {
  if (v.is_string()) return LikePattern(v.get_string());
  return "%" + DefaultText(v) + "%";
}

Sql Cond(std::string text, std::vector<Param> params = {}) { return Sql{std::move(text), std::move(params)}; }

// Conditions joined with AND; several are parenthesised so the group stays one condition.
Sql AndGroup(const std::vector<Sql>& parts) {
  std::vector<Sql> kept;
  for (const auto& p : parts) {
    if (!p.empty()) kept.push_back(p);
  }
  if (kept.size() == 1) return kept.front();
  Sql joined = Join(kept, " AND ");
  return joined.empty() ? joined : Parenthesised(joined);
}

}  // namespace condition_detail

using condition_detail::AndGroup;
using condition_detail::AnyLikePattern;
using condition_detail::Cond;
using condition_detail::LikePattern;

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
    default:
      return json::Marshal(v);
  }
}

std::vector<json::value> Distinct(const json::array& list) {
  std::vector<json::value> out;
  for (const auto& v : list) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

Sql ListParams(const std::vector<json::value>& list) {
  if (list.empty()) return Cond("(NULL)");
  Sql out{"(", {}};
  for (size_t i = 0; i < list.size(); ++i) {
    out.text += i ? ",?" : "?";
    out.params.push_back(ToParam(list[i]));
  }
  out.text += ")";
  return out;
}

ConditionTranslator::ConditionTranslator(Dialect dialect, const util::timeword::ColumnFormats* columns)
    : dialect_(dialect), columns_(columns) {}

Sql ConditionTranslator::Translate(const json::object& filter) const {
  std::vector<Sql> parts;
  for (const auto& [key, value] : filter) Operator(key, key, value, &parts);
  return Join(parts, " AND ");
}

bool ConditionTranslator::IsTimeValue(std::string_view field, const json::value& value) const {
  if (!value.is_string() || value.get_string().size() != util::timex::kDateTimeLayout.size()) return false;
  if (!util::timeword::IsTimeField(field, columns_ ? *columns_ : condition_detail::NoColumns())) return false;
  return util::timex::TryParse(util::timex::kDateTimeLayout, value.get_string(), util::timex::Zone::UTC())
      .has_value();
}

std::string ConditionTranslator::GetFieldByValue(std::string_view field, const json::value& value) const {
  std::string column = GetField(dialect_, field);
  if (!IsTimeValue(field, value)) return column;
  switch (dialect_) {
    case Dialect::kMySQL:
      return "DATE_FORMAT(" + column + ",'%Y-%m-%d %H:%i:%s')";
    case Dialect::kSQLite:
      return "strftime('%Y-%m-%d %H:%M:%S'," + column + ")";
    case Dialect::kPostgres:
      return column;
  }
  return column;
}

void ConditionTranslator::Operator(std::string_view field, std::string_view key, const json::value& value,
                                   std::vector<Sql>* out) const {
  const bool dotted = field.find('.') != std::string_view::npos;
  auto column = [&] { return GetFieldByValue(field, value); };
  auto compare = [&](const char* op) { out->push_back(Cond(column() + op + "?", {ToParam(value)})); };

  if (key == "$eq") {
    if (dotted) return JsonEquality(field, value, out);
    if (value.is_null()) return out->push_back(Cond(column() + " is null"));
    return compare(" = ");
  }
  if (key == "$ne") {
    if (value.is_null()) return out->push_back(Cond(column() + " is not NULL"));
    return compare(" != ");
  }
  if (key == "$gt") return compare(" > ");
  if (key == "$gte") return compare(" >= ");
  if (key == "$lt") return compare(" < ");
  if (key == "$lte") return compare(" <= ");
  if (key == "$in" || key == "$nin") {
    if (!value.is_array()) return;
    Sql list = ListParams(Distinct(value.get_array()));
    Sql cond{column() + (key == "$in" ? " in " : " not in "), {}};
    cond += list;
    return out->push_back(cond);
  }
  if (key == "$regex") {
    if (value.is_string() && value.get_string().empty()) return;
    return out->push_back(Cond(column() + " like ?", {AnyLikePattern(value)}));
  }
  if (key == "$exists") {
    if (!value.is_bool()) return;
    return out->push_back(Cond(column() + (value.get_bool() ? " is not null" : " is null")));
  }
  if (key == "$or" || key == "$and") {
    Sql group = Group(value, key == "$or" ? " OR " : " AND ");
    if (!group.empty()) out->push_back(Parenthesised(group));
    return;
  }
  if (key == "$not") return Not(field, value, out);
  Plain(field, value, out);
}

Sql ConditionTranslator::Group(const json::value& value, std::string_view joiner) const {
  if (value.is_object()) {
    // A document is one group of plain equalities, without operator translation.
    std::vector<Sql> parts;
    for (const auto& [k, v] : value.get_object()) {
      std::string col = GetField(dialect_, k);
      if (v.is_null()) {
        parts.push_back(Cond(col + " IS NULL"));
      } else if (v.is_array()) {
        Sql c{col + " IN ", {}};
        c += ListParams(Distinct(v.get_array()));
        parts.push_back(c);
      } else {
        parts.push_back(Cond(col + " = ?", {ToParam(v)}));
      }
    }
    return Join(parts, " AND ");
  }
  if (!value.is_array()) return {};
  std::vector<Sql> groups;
  for (const auto& element : value.get_array()) {
    if (!element.is_object()) continue;  // an empty group adds nothing
    std::vector<Sql> parts;
    for (const auto& [k, v] : element.get_object()) Operator(k, k, v, &parts);
    Sql g = AndGroup(parts);
    if (!g.empty()) groups.push_back(std::move(g));
  }
  return Join(groups, joiner);
}

void ConditionTranslator::Not(std::string_view field, const json::value& value, std::vector<Sql>* out) const {
  const std::string column = GetField(dialect_, field);
  if (!value.is_object()) {
    if (value.is_array()) {
      Sql c{column + " not in ", {}};
      c += ListParams(Distinct(value.get_array()));
      return out->push_back(c);
    }
    return out->push_back(Cond(column + " != ?", {ToParam(value)}));
  }
  std::vector<Sql> alternatives;
  for (const auto& [op, v] : value.get_object()) {
    if (op == "$gt") {
      alternatives.push_back(Cond(column + " <= ?", {ToParam(v)}));
    } else if (op == "$gte") {
      alternatives.push_back(Cond(column + " < ?", {ToParam(v)}));
    } else if (op == "$lt") {
      alternatives.push_back(Cond(column + " >= ?", {ToParam(v)}));
    } else if (op == "$lte") {
      alternatives.push_back(Cond(column + " > ?", {ToParam(v)}));
    } else if (op == "$regex") {
      if (v.is_string() && v.get_string().empty()) continue;
      out->push_back(Cond(column + " not like ?", {AnyLikePattern(v)}));
    } else if (op == "$in") {
      if (v.is_array()) {
        Sql c{column + " not in ", {}};
        c += ListParams(Distinct(v.get_array()));
        out->push_back(c);
      } else {
        out->push_back(Cond(column + " != ?", {ToParam(v)}));
      }
    }
  }
  if (!alternatives.empty()) out->push_back(Parenthesised(Join(alternatives, " OR ")));
}

void ConditionTranslator::Plain(std::string_view field, const json::value& value, std::vector<Sql>* out) const {
  const bool dotted = field.find('.') != std::string_view::npos;
  if (value.is_array()) {
    if (!dotted) {
      Sql c{GetField(dialect_, field) + " in ", {}};
      c += ListParams(Distinct(value.get_array()));
      return out->push_back(c);
    }
    std::vector<Sql> alternatives;
    for (const auto& element : value.get_array()) JsonEquality(field, element, &alternatives);
    if (!alternatives.empty()) out->push_back(Parenthesised(Join(alternatives, " OR ")));
    return;
  }
  if (value.is_object()) {
    for (const auto& [k, v] : value.get_object()) Operator(field, k, v, out);
    return;
  }
  if (dotted) return JsonEquality(field, value, out);
  const std::string column = GetField(dialect_, field);
  if (value.is_null()) return out->push_back(Cond(column + " IS NULL"));
  out->push_back(Cond(column + " = ?", {ToParam(value)}));
}

void ConditionTranslator::JsonEquality(std::string_view field, const json::value& value,
                                       std::vector<Sql>* out) const {
  const size_t dot = field.find('.');
  const std::string column = GetField(dialect_, field.substr(0, dot));
  std::vector<std::string> path;
  for (size_t start = dot + 1;;) {
    size_t next = field.find('.', start);
    path.emplace_back(field.substr(start, next == std::string_view::npos ? next : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  if (dialect_ == Dialect::kPostgres) {
    Sql c{"json_extract_path_text(" + column + "::json", {}};
    for (const auto& part : path) {
      c.text += ",?";
      c.params.emplace_back(part);
    }
    c.text += ") = ?";
    c.params.emplace_back(value.is_null() ? Param{} : Param{DefaultText(value)});
    return out->push_back(c);
  }
  std::string json_path = "$";
  for (const auto& part : path) json_path += "." + part;
  Sql c{"JSON_EXTRACT(" + column + ",?) = ", {json_path}};
  if (value.is_bool()) {
    c.text += value.get_bool() ? "true" : "false";
  } else {
    c.text += "?";
    c.params.push_back(ToParam(value));
  }
  out->push_back(c);
}

std::string ConditionTranslator::JsonFilter(std::string_view name) const {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t next = name.find('.', start);
    parts.push_back(name.substr(start, next == std::string_view::npos ? next : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  if (parts.size() == 1) return std::string(name);
  if (dialect_ == Dialect::kPostgres) {
    std::string out = "json_extract_path_text(" + QuoteIdent(dialect_, parts[0]) + "::json";
    for (size_t i = 1; i < parts.size(); ++i) out += "," + QuoteLiteral(dialect_, parts[i]);
    return out + ")";
  }
  std::string path = "$";
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string part = "\"";
    for (char c : parts[i]) {
      if (c == '"' || c == '\\') part.push_back('\\');
      part.push_back(c);
    }
    path += "." + part + "\"";
  }
  return "JSON_EXTRACT(" + QuoteIdent(Dialect::kMySQL, parts[0]) + "," + QuoteLiteral(dialect_, path) + ")";
}

}  // namespace db
