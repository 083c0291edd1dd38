/*
 * Turns a QueryOption into a SelectPlan and renders the plan as SQL text. BuildRead calls
 * Conditions, which resolves the filter's time words, translates the filter and collects the
 * aggregate and group columns, and then adds columns, order and window. The order has to be built
 * after Conditions, because Groups may write a default sort into the option. RenderSelect and
 * RenderCount only read the plan and share one helper for WHERE and GROUP BY, so a count filters
 * as its read does.
 */
#include "lib/db/select.h"

#include <string_view>

#include "lib/db/condition.h"
#include "lib/db/rules.h"
#include "lib/format/sprintf.h"

namespace db {

namespace select_detail {

// Removes at most one dollar sign: "$price" becomes "price", and a lone "$" becomes empty, a case
// Groups tests for.
std::string StripDollar(std::string_view s) {
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  return std::string(s);
}

// "$last" and "$first" map to max and min, so they yield the largest and smallest value of the
// group whatever the sort. An empty result marks an unknown operator, which Aggregates skips.
std::string_view AggregateFunction(std::string_view op) {
  if (op == "$avg") return "avg";
  if (op == "$sum") return "sum";
  if (op == "$max" || op == "$last") return "max";
  if (op == "$min" || op == "$first") return "min";
  if (op == "$count") return "count";
  return "";
}

// A number operand as written; empty for anything else.
std::string NumberText(const json::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_double()) return format::FormatFloat(v.get_double());
  return "";
}

// Step 1: the aggregate columns of groupFields.
std::vector<std::string> Aggregates(Dialect d, const json::object& group_fields) {
  std::vector<std::string> out;
  for (const auto& [name, grouping] : group_fields) {
    if (!grouping.is_object()) continue;
    const std::string alias = QuoteIdent(d, name);
    // Adds one column for a number or a string; any other operand leaves arg empty and adds
    // nothing. Under the name n, {"$sum": 1} gives sum(1) and {"$sum": "$price"} gives the sum of
    // the price field, both with the alias n.
    auto add = [&](std::string_view fn, const json::value& operand, bool strip) {
      std::string arg = NumberText(operand);
      if (arg.empty() && operand.is_string()) {
        arg = GetField(d, strip ? StripDollar(operand.get_string()) : std::string(operand.get_string()));
      }
      if (!arg.empty()) out.push_back(std::string(fn) + "(" + arg + ") AS " + alias);
    };
    for (const auto& [op, operand] : grouping.get_object()) {
      std::string_view fn = AggregateFunction(op);
      if (fn.empty()) continue;
      if (operand.is_object()) {
        for (const auto& [inner_op, inner] : operand.get_object()) {
          std::string_view inner_fn = AggregateFunction(inner_op);
          if (!inner_fn.empty()) add(inner_fn, inner, false);
        }
      } else {
        add(fn, operand, true);
      }
    }
  }
  return out;
}

struct Grouping {
  std::vector<std::string> select;
  std::vector<std::string> group_by;
};

// Step 2: the group columns of groupBy, and the default order of a date grouping.
Grouping Groups(Dialect d, QueryOption& q, bool described) {
  const Rules& rules = RulesOf(d);
  Grouping g;
  // A caller's q.sort rules out the default. Otherwise only the first date grouping sets it, so
  // with two of them the second adds no sort key.
  bool default_sort_taken = !q.sort.empty();
  for (const auto& [name, grouping] : q.group_by) {
    const std::string alias = QuoteIdent(d, name);
    if (grouping.is_string()) {
      std::string column = StripDollar(grouping.get_string());
      // With an empty column the group's own name serves as the column: {"status": ""} groups by
      // and selects status. {"s": "$status"} groups by the status field and selects it under the
      // alias s.
      if (column.empty()) {
        g.group_by.push_back(alias);
        g.select.push_back(alias);
      } else {
        g.group_by.push_back(GetField(d, column));
        g.select.push_back(GetField(d, column) + " AS " + alias);
      }
      continue;
    }
    if (!grouping.is_object()) continue;
    for (const auto& [key, operand] : grouping.get_object()) {
      std::string column;
      std::string_view fmt;
      if (key == "$dateToString") {
        if (!operand.is_object()) continue;
        const auto& doc = operand.get_object();
        auto f = doc.find("format");
        auto c = doc.find("date");
        if (f == doc.end() || !f->value().is_string()) continue;
        // A date that is present must be a string. A missing one leaves column empty, so the check
        // further down drops the grouping.
        if (c != doc.end() && !c->value().is_string()) continue;
        fmt = rules.DateToStringFormat(f->value().get_string(), described);
        if (c != doc.end()) column = StripDollar(c->value().get_string());
      } else if (!described && operand.is_string()) {
        fmt = rules.DatePartFormat(key);
        column = StripDollar(operand.get_string());
      }
      if (fmt.empty() || column.empty()) continue;
      g.select.push_back(rules.PeriodExpr(rules.Field(column), fmt, described) + " AS " + alias);
      g.group_by.push_back(alias);
      if (!described && !default_sort_taken) {
        q.sort[name] = 1;
        default_sort_taken = true;
      }
    }
  }
  return g;
}

void AddOrder(Dialect d, const json::object& sort, std::vector<std::string>* order) {
  for (const auto& [key, dir] : sort) {
    // Integers and doubles are compared as double, so 1 and 1.0 both mean ascending. Any other
    // number or type, such as the string "1", adds no order entry.
    double v = dir.is_int64() ? static_cast<double>(dir.get_int64()) : dir.is_double() ? dir.get_double() : 0;
    if (v == 1) order->push_back(GetField(d, key) + " asc");
    if (v == -1) order->push_back(GetField(d, key) + " desc");
  }
}

std::string ColumnsText(const SelectPlan& plan) {
  if (plan.columns.empty()) return "*";
  std::string out;
  for (size_t i = 0; i < plan.columns.size(); ++i) out += (i ? "," : "") + plan.columns[i];
  return out;
}

void AppendWhereGroup(Sql* out, const SelectPlan& plan) {
  if (!plan.where.empty()) {
    out->text += " WHERE ";
    *out += plan.where;
  }
  if (!plan.group_by.empty()) {
    out->text += " GROUP BY ";
    for (size_t i = 0; i < plan.group_by.size(); ++i) out->text += (i ? "," : "") + plan.group_by[i];
  }
}

// The conditions and grouping shared by reads and counts.
SelectPlan Conditions(Dialect d, std::string table, QueryOption& q, const ReadOptions& opts,
                      std::vector<std::string>* group_select, bool* grouped_by_fields) {
  SelectPlan plan;
  plan.table = std::move(table);
  static const util::timeword::ColumnFormats kNoColumns;
  if (!q.filter.empty()) {
    util::timeword::FormatDynamicTimeRangeMap(&q.filter, opts.columns ? *opts.columns : kNoColumns);
    plan.where = ConditionTranslator(d, opts.columns).IndexesOf(opts.record_type).Translate(q.filter);
  }
  *grouped_by_fields = !q.group_fields.empty();
  // The flag depends on group_fields having entries, not on what Aggregates finds in them: even if
  // no column results, BuildRead leaves out the projection.
  if (*grouped_by_fields) *group_select = Aggregates(d, q.group_fields);
  if (!q.group_by.empty()) {
    Grouping g = Groups(d, q, opts.described);
    plan.group_by = std::move(g.group_by);
    group_select->insert(group_select->end(), g.select.begin(), g.select.end());
  }
  return plan;
}

}  // namespace select_detail

using namespace select_detail;

void CleanKeys(Dialect d, json::object* keys, const entity::TableDesc* record_type) {
  // Built aside, because keys are renamed or dropped while the old object is being walked. Keys
  // that quote to the same text collapse into one, and the last value wins.
  json::object out;
  for (const auto& [k, v] : *keys) {
    if (record_type == nullptr) {
      out[GetField(d, k)] = v;
    } else if (record_type->FindColumn(k) != nullptr) {
      out[k] = v;
    }
  }
  *keys = std::move(out);
}

SelectPlan BuildConditions(Dialect d, std::string table, QueryOption& q, const ReadOptions& opts) {
  std::vector<std::string> group_select;
  bool by_fields = false;
  return Conditions(d, std::move(table), q, opts, &group_select, &by_fields);
}

SelectPlan BuildRead(Dialect d, std::string table, QueryOption& q, const ReadOptions& opts) {
  // The projection is a working copy without the empty key.
  json::object project;
  for (const auto& [k, v] : q.project) {
    if (!k.empty() || opts.described) project[k] = v;
  }
  // Under grouping a sort key may name an alias made by Groups rather than a column, and cleaning
  // by record type would remove it.
  if (q.group_by.empty()) {
    CleanKeys(d, &project, opts.record_type);
    CleanKeys(d, &q.sort, opts.record_type);
    for (auto& s : q.sorts) CleanKeys(d, &s, opts.record_type);
  }
  std::vector<std::string> group_select;
  bool by_fields = false;
  SelectPlan plan = Conditions(d, std::move(table), q, opts, &group_select, &by_fields);

  // Aggregates replace the caller's projection; groups add to it.
  if (!by_fields) {
    for (const auto& [k, v] : project) {
      if (!k.empty()) plan.columns.push_back(GetField(d, k));
    }
  }
  // Distinct fields become the columns only if nothing is projected: projecting a with distinct b
  // renders SELECT DISTINCT a.
  if (!opts.described && !q.distinct.empty()) {
    plan.distinct = true;
    if (plan.columns.empty()) {
      for (const auto& [k, v] : q.distinct) plan.columns.push_back(GetField(d, k));
    }
  }
  plan.columns.insert(plan.columns.end(), group_select.begin(), group_select.end());

  AddOrder(d, q.sort, &plan.order);
  for (const auto& s : q.sorts) AddOrder(d, s, &plan.order);

  // A negative limit or skip cancels both: limit 10 with skip -1 sets neither, and so does limit
  // -1 with skip 5. A skip of 0 adds no OFFSET but keeps the limit.
  const bool limit_ok = q.limit && *q.limit >= 0;
  const bool skip_ok = q.skip && *q.skip >= 0;
  if (limit_ok && (!q.skip || skip_ok)) plan.limit = q.limit;
  if (skip_ok && (!q.limit || limit_ok) && *q.skip > 0) plan.offset = q.skip;
  return plan;
}

Sql RenderSelect(Dialect d, const SelectPlan& plan) {
  Sql out{std::string("SELECT ") + (plan.distinct ? "DISTINCT " : "") + ColumnsText(plan) + " FROM " + plan.table,
          {}};
  AppendWhereGroup(&out, plan);
  if (!plan.order.empty()) {
    out.text += " ORDER BY ";
    for (size_t i = 0; i < plan.order.size(); ++i) out.text += (i ? "," : "") + plan.order[i];
  }
  // MySQL and SQLite accept OFFSET only after a LIMIT, so an offset without a limit gets the
  // dialect's no_limit text where there is one.
  if (plan.limit) {
    out.text += " LIMIT " + std::to_string(*plan.limit);
  } else if (const std::string_view no_limit = RulesOf(d).no_limit(); plan.offset && !no_limit.empty()) {
    (out.text += " LIMIT ") += no_limit;
  }
  if (plan.offset) out.text += " OFFSET " + std::to_string(*plan.offset);
  return out;
}

Sql RenderCount(Dialect d, const SelectPlan& plan) {
  if (plan.group_by.empty() && !(plan.distinct && !plan.columns.empty())) {
    Sql out{"SELECT count(*) FROM " + plan.table, {}};
    AppendWhereGroup(&out, plan);
    return out;
  }
  if (plan.group_by.empty() && plan.columns.size() == 1) {
    Sql out{"SELECT count(DISTINCT " + plan.columns.front() + ") FROM " + plan.table, {}};
    AppendWhereGroup(&out, plan);
    return out;
  }
  // Groups, or distinct tuples of several columns: count the rows of the inner select.
  Sql inner{std::string("SELECT ") + (plan.group_by.empty() ? "DISTINCT " + ColumnsText(plan) : "1") + " FROM " +
                plan.table,
            {}};
  AppendWhereGroup(&inner, plan);
  // Distinct columns a and b give SELECT count(*) FROM (SELECT DISTINCT a,b FROM ...) AS
  // count_rows. MySQL requires a name for a subquery in FROM.
  Sql out{"SELECT count(*) FROM (", {}};
  out += inner;
  out.text += ") AS count_rows";
  return out;
}

}  // namespace db
