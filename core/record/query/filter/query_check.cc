/*
 * Checks a caller's query and throws a 400 response at the first part it cannot accept, so a
 * normal return means the checks passed. CheckQuery tests the bounds first, then hands the
 * condition, sorts, groups and aggregates to one Checker, which descends into nested conditions by
 * recursion. Column names are judged by the record layout, while relations and field types come
 * from ModelFields. The last step asks the storage layer which forms the dialect would drop.
 */
#include "core/record/query/filter/query_check.h"

#include <algorithm>
#include <string>

#include "lib/db/condition.h"
#include "lib/db/rules.h"
#include "lib/errors/response_error.h"

namespace record::query::logic {

namespace {

// Never returns, so the checks below can use a value straight after refusing its wrong kind.
[[noreturn]] void Refuse(std::string_view key, std::string_view why) {
  throw errors::NewResponseWithField(400, std::string(key), 400, json::object{{"key", key}}, "查询参数%s不可用:%s",
                                     std::string(key), std::string(why));
}

bool Among(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Keeps references to the layout and the fields, so it must not outlive the CheckQuery call that
// builds it.
class Checker {
 public:
  Checker(const entity::TableDesc& layout, const ModelFields& fields, db::Dialect dialect)
      : layout_(layout), fields_(fields), dialect_(dialect) {}

  bool IsColumn(std::string_view name) const { return layout_.FindColumn(name) != nullptr; }

  // A column, or a path inside a column that holds a document or a list.
  bool NamesColumnOrPath(std::string_view key) const {
    const size_t dot = key.find('.');
    if (dot == std::string_view::npos) return IsColumn(key);
    const std::string head(key.substr(0, dot));
    // A trailing dot is refused. With "conf" an object column, "conf.k" passes and "conf." does
    // not; the part after the first dot is not checked further.
    if (!IsColumn(head) || dot + 1 == key.size()) return false;
    auto type = fields_.types.find(head);
    return fields_.relations.count(head) != 0 ||
           (type != fields_.types.end() && (type->second == "object" || type->second == "array"));
  }

  // Takes out every "Id" just as the filter rewrite does, so "pumpId" passes when "pump" is a
  // relation. The two must stay in step, or a key accepted here would not be moved onto its field.
  bool IsRewrittenKey(std::string_view key) const {
    if (Among(key, {"creatorId", "modifyUserId"}) || (key == "focus" && fields_.device)) return true;
    if (key.find("Id") == std::string_view::npos) return false;
    std::string stripped(key);
    for (size_t at = stripped.find("Id"); at != std::string::npos; at = stripped.find("Id", at)) stripped.erase(at, 2);
    return stripped != key && fields_.relations.count(stripped) != 0;
  }

  void Condition(const json::object& filter) const {
    for (const auto& [key, value] : filter) {
      if (key == "$and" || key == "$or") {
        if (!value.is_array()) Refuse(key, "需要列表");
        for (const auto& e : value.get_array()) {
          // Each element must be a condition document itself; the recursion allows "$or" inside
          // "$and" at any depth.
          if (!e.is_object()) Refuse(key, "需要条件文档");
          Condition(e.get_object());
        }
        continue;
      }
      if (key.starts_with("$")) Refuse(key, "未知运算符");
      if (!NamesColumnOrPath(key) && !IsRewrittenKey(key)) Refuse(key, "字段不存在");
      if (value.is_object()) Operators(key, value.get_object());
    }
  }

  void Operators(std::string_view field, const json::object& doc) const {
    for (const auto& [op, v] : doc) {
      if (!op.starts_with("$")) continue;  // a document compared as a whole
      if (!Among(op, {"$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin", "$regex", "$exists", "$not"})) {
        Refuse(std::string(field) + "." + std::string(op), "未知运算符");
      }
      // The operand of "$not" may hold operators of its own, which pass through the same list.
      if (op == "$not" && v.is_object()) Operators(field, v.get_object());
    }
  }

  void Sort(const json::object& sort) const {
    for (const auto& [key, dir] : sort) {
      // Sorting takes whole columns only, so a dotted path that a condition may use is refused
      // here.
      if (!NamesColumnOrPath(key) || key.find('.') != std::string_view::npos) Refuse(key, "排序字段不存在");
      // JSON numbers may arrive as integers or doubles, so 1.0 is accepted like 1.
      const bool one = (dir.is_int64() && (dir.get_int64() == 1 || dir.get_int64() == -1)) ||
                       (dir.is_double() && (dir.get_double() == 1 || dir.get_double() == -1));
      if (!one) Refuse(key, "排序只能是1或-1");
    }
  }

  void Groups(const json::object& group_by) const {
    for (const auto& [name, g] : group_by) {
      if (g.is_string()) {
        std::string_view col = g.get_string();
        // The "$" marks a column reference: "$level" is looked up as "level".
        if (!col.starts_with("$") || !IsColumn(col.substr(1))) Refuse(name, "分组字段不存在");
        continue;
      }
      if (!g.is_object() || g.get_object().size() != 1) Refuse(name, "分组格式错误");
      const auto& [op, operand] = *g.get_object().begin();
      if (op != "$dateToString" || !operand.is_object()) Refuse(name, "分组格式错误");
      const json::value* format = operand.get_object().if_contains("format");
      const json::value* date = operand.get_object().if_contains("date");
      // An empty translation means the dialect has no form for this format.
      if (!format || !format->is_string() ||
          db::RulesOf(dialect_).DateToStringFormat(format->get_string(), true).empty()) {
        Refuse(name, "时间格式不支持");
      }
      if (!date || !date->is_string() || !date->get_string().starts_with("$") ||
          !IsColumn(date->get_string().subview(1))) {
        Refuse(name, "分组字段不存在");
      }
    }
  }

  void Aggregates(const json::object& group_fields) const {
    for (const auto& [name, g] : group_fields) {
      if (!g.is_object() || g.get_object().size() != 1) Refuse(name, "统计格式错误");
      const auto& [op, operand] = *g.get_object().begin();
      // A "$param-" operand names no column, so only its operator is checked. "$mean" passes here
      // but is refused over a column such as "$level".
      if (operand.is_string() && operand.get_string().starts_with("$param-")) {
        if (!IsRealtimeOperator(op)) Refuse(name, "未知统计运算符");
        continue;
      }
      if (!Among(op, {"$sum", "$avg", "$max", "$min", "$first", "$last", "$count"})) Refuse(name, "未知统计运算符");
      // A constant operand, as in {"$sum":1}, has no column to look up.
      if (operand.is_number()) continue;
      if (!operand.is_string() || !operand.get_string().starts_with("$") ||
          !IsColumn(operand.get_string().subview(1))) {
        Refuse(name, "统计字段不存在");
      }
    }
  }

 private:
  const entity::TableDesc& layout_;
  const ModelFields& fields_;
  db::Dialect dialect_;
};

}  // namespace

bool IsRealtimeOperator(std::string_view op) {
  return Among(op, {"$avg", "$mean", "$sum", "$max", "$min", "$first", "$last"});
}

void CheckQuery(const db::QueryOption& q, const entity::TableDesc& layout, const ModelFields& fields,
                db::Dialect dialect) {
  if (q.limit && *q.limit < 0) Refuse("limit", "不能小于0");
  if (q.skip && *q.skip < 0) Refuse("skip", "不能小于0");
  const Checker check(layout, fields, dialect);
  check.Condition(q.filter);
  check.Sort(q.sort);
  for (const auto& s : q.sorts) check.Sort(s);
  check.Groups(q.group_by);
  check.Aggregates(q.group_fields);
  for (const auto& [key, _] : q.distinct) {
    if (!check.IsColumn(key)) Refuse(key, "字段不存在");
  }
  // A dropped form would leave a condition other than the one asked for, so the query is refused
  // under the first such key.
  if (const std::vector<std::string> dropped = db::DroppedForms(dialect, q.filter); !dropped.empty()) {
    Refuse(dropped.front(), "条件无法执行");
  }
}

}  // namespace record::query::logic
