#include "core/timeseries/influxql/items.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/timeseries/errors.h"
#include "core/timeseries/influxql/condition.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/util/loose_values.h"

namespace timeseries::influxql {

errors::ResponseError ItemRefused(std::string_view key, size_t item, std::optional<size_t> element,
                                  std::string_view why) {
  std::string where = element ? format::Sprintf("第 %d 个查询项的 %s 第 %d 个元素", item, key, *element)
                              : format::Sprintf("第 %d 个查询项的 %s", item, key);
  json::object data{{"key", key}, {"item", int64_t(item)}};
  if (element) data["index"] = int64_t(*element);
  return errors::NewResponse(400, 400, std::move(data), "%s无法识别: %s", where, why);
}

bool IsPlainNumber(std::string_view s) {
  // influxd's number: digits with an optional fraction (no exponent), after an optional "-".
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == s.size() && s.size() - (s[0] == '-') <= 40;
}

namespace {

constexpr std::array<std::string_view, 28> kFunctions = {
    "count", "distinct", "integral", "mean",  "median",     "mode",        "spread",    "stddev",
    "sum",   "bottom",   "first",    "last",  "max",        "min",         "percentile", "sample",
    "top",   "abs",      "ceil",     "floor", "round",      "difference",  "derivative", "non_negative_derivative",
    "elapsed", "moving_average", "cumulative_sum", "non_negative_difference"};

errors::ResponseError Refused(std::string_view key, size_t item, std::optional<size_t> element, std::string_view why) {
  return ItemRefused(key, item, element, why);
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; });
}

// A name as sent: a bare identifier or one between double quotes ("" escapes none).
std::optional<std::string> NameOf(std::string_view text) {
  std::string t = Trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string inner = t.substr(1, t.size() - 2);
    if (inner.empty() || inner.find('"') != std::string::npos) return std::nullopt;
    return inner;
  }
  if (IsIdentifier(t)) return t;
  return std::nullopt;
}

// One element of `fields` written back in InfluxQL.
std::string FieldText(const FieldExpr& f) {
  const std::string alias = f.alias.empty() ? "" : " AS " + QuoteIdentifier(f.alias);
  if (f.function.empty()) return QuoteIdentifier(f.id) + alias;
  std::string out = f.function + "(" + QuoteIdentifier(f.id);
  for (const auto& a : f.args) out += ", " + a;
  return out + ")" + alias;
}

}  // namespace

errors::ResponseError ConditionRefused(const ConditionError& e, std::string_view key, size_t item,
                                       std::optional<size_t> element) {
  if (dynamic_cast<const BoundError*>(&e) == nullptr) return Refused(key, item, element, e.what());
  json::object data{{"key", key}, {"item", int64_t(item)}};
  if (element) data["index"] = int64_t(*element);
  const std::string where = element ? format::Sprintf("第 %d 个查询项的 %s 第 %d 个元素", item, key, *element)
                                    : format::Sprintf("第 %d 个查询项的 %s", item, key);
  return errors::New400ErrResponse(codes::kBadBound, std::move(data), "%s中的时间条件无法识别: %s", where, e.what());
}

KnownName ModelNames(const std::vector<std::string>* points) {
  return [points](std::string_view name) {
    if (name == "id" || name == "department") return true;
    return points != nullptr && std::find(points->begin(), points->end(), name) != points->end();
  };
}

std::string ModelIdOf(const json::object& item) {
  std::string id;
  if (auto it = item.find("tableId"); it != item.end() && it->value().is_string()) id = it->value().get_string();
  if (auto it = item.find("tablename"); it != item.end() && it->value().is_string()) id = it->value().get_string();
  return id;
}

KnownName NamesOf(const PointsByModel* points, const std::string& model) {
  if (points == nullptr) return {};
  const auto it = points->find(model);
  return ModelNames(it == points->end() ? nullptr : &it->second);
}

void CheckConditions(const json::object& raw, size_t position, const KnownName& known) {
  if (auto it = raw.find("where"); it != raw.end() && it->value().is_array()) {
    const auto& list = it->value().get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) continue;
      try {
        ParseCondition(list[i].get_string(), known);
      } catch (const ConditionError& e) {
        throw ConditionRefused(e, "where", position, i + 1);
      }
    }
  }
  if (auto it = raw.find("otherCondition"); it != raw.end() && it->value().is_array()) {
    std::string joined;
    for (const auto& v : it->value().get_array()) {
      if (v.is_string()) joined += (joined.empty() ? "" : " ") + std::string(v.get_string());
    }
    if (joined.empty()) return;
    try {
      ParseCondition(joined, known);
    } catch (const ConditionError& e) {
      throw ConditionRefused(e, "otherCondition", position, std::nullopt);
    }
  }
}

std::vector<std::string> TextElements(const json::array& list, std::string_view key, size_t item) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) throw ItemRefused(key, item, i + 1, "不是文本");
    out.emplace_back(list[i].get_string());
  }
  return out;
}

std::vector<std::string> DepartmentIds(const json::value& department, size_t item) {
  std::vector<std::string> out;
  if (department.is_array()) return TextElements(department.get_array(), "department", item);
  if (!department.is_object()) return out;
  for (const auto& [model, ids] : department.get_object()) {
    if (!ids.is_array()) continue;
    for (const auto& id : TextElements(ids.get_array(), "department." + std::string(model), item)) {
      out.push_back(std::string(model) + "_" + id);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> PermittedIds(const json::object& raw, std::string_view key, size_t item) {
  auto it = raw.find(key);
  if (it == raw.end() || !it->value().is_array()) return std::nullopt;
  auto ids = TextElements(it->value().get_array(), key, item);
  if (ids.empty()) throw errors::New400Response(codes::kNoPermittedRecord, "权限范围内没有可以查看的设备");
  return ids;
}

std::optional<TimeGroup> TimeGroupOf(const std::string& text, size_t item, size_t element) {
  std::string t = Trim(text);
  if (t.rfind("time(", 0) != 0 || t.back() != ')') return std::nullopt;
  std::string inner = Trim(t.substr(5, t.size() - 6));
  size_t digits = 0;
  while (digits < inner.size() && std::isdigit(static_cast<unsigned char>(inner[digits]))) ++digits;
  const std::string unit = inner.substr(digits);
  static const std::array<std::string_view, 8> kUnits = {"s", "m", "h", "d", "w", "mo", "y", "q"};
  if (digits == 0 || std::find(kUnits.begin(), kUnits.end(), unit) == kUnits.end()) {
    throw Refused("group", item, element, "时间分组应为 time(数字+单位), 单位为 s m h d w mo y q");
  }
  TimeGroup g;
  g.unit = unit;
  try {
    size_t used = 0;
    g.count = std::stoll(inner.substr(0, digits), &used);
  } catch (const std::exception&) {
    throw errors::New400Response(codes::kTimeGroupNumber, "InfluxDB SQL时间分组参数的数字部分不是整数:%s", inner);
  }
  if (g.count <= 0) throw errors::New400Response(codes::kTimeGroupNumber, "时间分组的数字部分须大于0:%s", inner);
  return g;
}

namespace {

std::string Alternatives(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += '|';
    out += RegexLiteral(values[i]);
  }
  return out;
}

}  // namespace

std::optional<FieldExpr> ParseField(std::string_view element) {
  std::string text = Trim(element);
  FieldExpr f;
  for (std::string_view as : {" AS ", " as "}) {
    const size_t at = text.find(as);
    if (at == std::string::npos) continue;
    auto name = NameOf(text.substr(at + as.size()));
    if (!name) return std::nullopt;
    f.alias = *name;
    text = Trim(text.substr(0, at));
    break;
  }
  const size_t open = text.find('(');
  if (open == std::string::npos) {
    auto name = NameOf(text);
    if (!name) return std::nullopt;
    f.id = *name;
    return f;
  }
  if (text.back() != ')') return std::nullopt;
  f.function = Lower(Trim(text.substr(0, open)));
  if (std::find(kFunctions.begin(), kFunctions.end(), f.function) == kFunctions.end()) return std::nullopt;
  std::string inside = text.substr(open + 1, text.size() - open - 2);
  std::vector<std::string> args;
  size_t start = 0;
  while (true) {
    const size_t comma = inside.find(',', start);
    args.push_back(Trim(inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  auto id = NameOf(args[0]);
  if (!id) return std::nullopt;
  f.id = *id;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!IsPlainNumber(args[i])) return std::nullopt;
    f.args.push_back(args[i]);
  }
  return f;
}

int64_t TimeGroup::Seconds() const {
  if (unit == "s") return count;
  if (unit == "m") return count * 60;
  if (unit == "h") return count * 3600;
  if (unit == "d") return count * 86400;
  if (unit == "w") return count * 604800;
  return 0;
}

Item ReadItem(const json::object& raw, size_t position, const KnownName& known) {
  Item item;
  item.raw = &raw;
  if (auto it = raw.find("tableId"); it != raw.end() && it->value().is_string()) item.model_id = it->value().get_string();
  if (auto it = raw.find("tablename"); it != raw.end() && it->value().is_string()) {
    item.model_id = it->value().get_string();
  }
  if (auto it = raw.find("id"); it != raw.end()) {
    item.has_id = true;
    item.record_id = util::loose::InterfaceTypeToString(it->value());
  }
  item.has_uid = raw.contains("uid");
  item.has_department = raw.contains("department");

  // The kind, in the builder's order: geo, instant sampling, calendar, plain.
  bool calendar = false;
  if (auto it = raw.find("group"); it != raw.end() && it->value().is_array()) {
    for (const auto& g : it->value().get_array()) {
      const std::string text = util::loose::InterfaceTypeToString(g);
      if (text.find("time(") == std::string::npos) continue;
      calendar = text.find("mo") != std::string::npos || text.find('y') != std::string::npos ||
                 text.find('q') != std::string::npos;
    }
  }
  if (raw.contains("geo")) {
    item.kind = ItemKind::kGeo;
    return item;
  }
  if (auto it = raw.find("type"); it != raw.end()) {
    auto st = raw.find("startTime");
    if (!it->value().is_string() || st == raw.end() || !st->value().is_object()) {
      item.kind = ItemKind::kSkipped;
      return item;
    }
    item.kind = ItemKind::kInstant;
    item.sampling_type = it->value().get_string();
  } else if (calendar) {
    item.kind = ItemKind::kCalendar;
  }

  // Field list: points of the model, bare or in a listed function.
  if (auto it = raw.find("fields"); it != raw.end() && it->value().is_array()) {
    const auto& list = it->value().get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      std::optional<FieldExpr> field;
      if (list[i].is_string()) field = ParseField(list[i].get_string());
      if (!field || (known && !known(field->id))) {
        throw errors::New400ErrResponse(codes::kFieldRefused, json::object{{"index", int64_t(i + 1)}},
                                        "fields字段中第 %d 个的值为空或者类型错误", i + 1);
      }
      item.field_texts.emplace_back(list[i].get_string());
      item.fields.push_back(std::move(*field));
    }
  }

  if (item.has_id && item.model_id.empty()) {
    throw errors::New400ErrResponse(codes::kIDWithoutModel, json::object{{"id", item.record_id}}, "未指定表记录ID %s 对应的表",
                                    item.record_id);
  }

  if (auto it = raw.find("department"); it != raw.end()) item.departments = DepartmentIds(it->value(), position);
  item.and_dept_id = PermittedIds(raw, "andDeptId", position);
  item.and_data_id = PermittedIds(raw, "andDataId", position);

  // Conditions: every text element of `where` read alone; `otherCondition` as one.
  if (auto it = raw.find("where"); it != raw.end() && it->value().is_array()) {
    const auto& list = it->value().get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) continue;
      try {
        item.where.push_back(ParseCondition(list[i].get_string(), known));
      } catch (const ConditionError& e) {
        throw ConditionRefused(e, "where", position, i + 1);
      }
    }
  }
  if (auto it = raw.find("otherCondition"); it != raw.end() && it->value().is_array()) {
    std::string joined;
    for (const auto& text : TextElements(it->value().get_array(), "otherCondition", position)) {
      joined += (joined.empty() ? "" : " ") + text;
    }
    if (!joined.empty()) {
      try {
        item.other_condition = ParseCondition(joined, known);
      } catch (const ConditionError& e) {
        throw ConditionRefused(e, "otherCondition", position, std::nullopt);
      }
    }
  }

  // Group: tag names and one time group.
  if (auto it = raw.find("group"); it != raw.end() && it->value().is_array()) {
    const auto& list = it->value().get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string text = util::loose::InterfaceTypeToString(list[i]);
      if (auto g = TimeGroupOf(text, position, i + 1)) {
        if (item.time_group) throw Refused("group", position, i + 1, "只能有一个时间分组");
        item.time_group = g;
        continue;
      }
      auto name = NameOf(text);
      if (!name) throw Refused("group", position, i + 1, "应为标签名或时间分组");
      if (known && !known(*name)) throw Refused("group", position, i + 1, "模型中没有名称 '" + *name + "'");
      item.group_tags.push_back(*name);
    }
  }

  if (auto it = raw.find("fill"); it != raw.end() && it->value().is_string()) {
    const std::string text = Trim(it->value().get_string());
    const std::string lower = Lower(text);
    if (lower != "null" && lower != "none" && lower != "previous" && lower != "linear" && !IsPlainNumber(text)) {
      throw Refused("fill", position, std::nullopt, "应为 null、none、previous、linear 或数字");
    }
    item.fill = "fill(" + (IsPlainNumber(text) ? text : lower) + ")";
  }
  if (auto it = raw.find("order"); it != raw.end() && it->value().is_string()) {
    std::string lower = Lower(Trim(it->value().get_string()));
    std::string collapsed;
    for (char ch : lower) {
      if (ch == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += ch;
    }
    if (collapsed != "time asc" && collapsed != "time desc" && collapsed != "time") {
      throw Refused("order", position, std::nullopt, "应为 time asc 或 time desc");
    }
    item.order = "order by " + collapsed;
  }
  for (auto [key, slot] : {std::pair{"limit", &item.limit}, std::pair{"offset", &item.offset}}) {
    auto it = raw.find(key);
    if (it == raw.end() || !it->value().is_number()) continue;
    const double n = it->value().to_number<double>();
    if (!std::isfinite(n) || n < 0) throw Refused(key, position, std::nullopt, "应为不小于0的数字");
    *slot = format::Sprintf("%s %.0f", key, n);
  }
  return item;
}

namespace {

Condition Matches(const std::string& name, std::string pattern) {
  return Compare(name, Op::kMatch, Pattern(std::move(pattern)));
}

}  // namespace

std::vector<Condition> NarrowingConjuncts(const Item& item) {
  std::vector<Condition> out;
  if (item.has_id) out.push_back(Compare("id", Op::kEq, Text(item.record_id)));
  if (item.has_department && !item.departments.empty()) {
    out.push_back(Matches("department", Alternatives(item.departments)));
  }
  if (item.and_dept_id) {
    Condition c = Matches("department", Alternatives(*item.and_dept_id));
    if (!item.has_department) c = AnyOf({std::move(c), Compare("department", Op::kEq, Text(""))});
    out.push_back(Grouped(std::move(c)));
  }
  if (item.and_data_id) {
    std::string pattern;
    for (size_t i = 0; i < item.and_data_id->size(); ++i) {
      pattern += (i ? "|^" : "^") + RegexLiteral((*item.and_data_id)[i]) + "$";
    }
    out.push_back(Grouped(Matches("id", std::move(pattern))));
  }
  return out;
}

std::string FieldList(const Item& item) {
  if (item.fields.empty()) return " *";
  std::string out;
  for (size_t i = 0; i < item.fields.size(); ++i) out += (i == 0 ? " " : ", ") + FieldText(item.fields[i]);
  return out;
}

std::string Statement(const Item& item, const std::string& measurement, const std::vector<Condition>& conjuncts,
                      const std::string& group_clause) {
  std::string s = "select" + FieldList(item) + " from " + QuoteIdentifier(measurement);
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    s += (i == 0 && !item.has_uid) ? " where " : " and ";
    s += Write(conjuncts[i], InfluxQL());
  }
  for (const std::string* part : {&group_clause, &item.fill, &item.order, &item.limit, &item.offset}) {
    if (!part->empty()) s += " " + *part;
  }
  return s + ";";
}

}  // namespace timeseries::influxql
