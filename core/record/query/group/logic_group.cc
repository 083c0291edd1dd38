// Grouped reads: the groups and aggregates storage computes, or the aggregates of the
// assets' realtime point values ("$param-<point>") computed here, one Redis pipeline per
// query for every hash; then the group values made readable (enumeration titles,
// department names read as the root user).
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/filter/query_check.h"
#include "core/record/query/group/point_value.h"
#include "lib/db/client.h"
#include "lib/log/logger.h"

namespace record::query::logic {

using kit::model_doc::Properties;

// What a realtime aggregate asks: the data point and the operator of each output key.
struct RealtimeAggregates {
  std::map<std::string, std::pair<std::string, std::string>> outputs;  // key -> (point, operator)
  std::vector<std::string> fields;                                    // the grouped fields, in order
  std::vector<std::string> keys;                                      // their grouping keys
};


namespace {

// The ids a group value names: a JSON list text, one id text, or a list.
std::vector<std::string> GroupIds(const json::value& v) {
  std::vector<std::string> ids;
  const json::value* list = &v;
  json::value parsed;
  if (v.is_string()) {
    if (!json::MayHoldArray(v.get_string())) return {std::string(v.get_string())};
    try {
      parsed = json::Parse(v.get_string());
    } catch (const std::exception&) {
    }
    if (!parsed.is_array()) return {std::string(v.get_string())};
    list = &parsed;
  }
  if (!list->is_array()) return ids;
  for (const auto& e : list->get_array()) {
    if (e.is_string()) ids.emplace_back(e.get_string());
  }
  return ids;
}

// The title of an enumeration value, when the definition lists one.
std::optional<json::value> EnumTitle(const json::object& def, const json::value& v) {
  const json::value* values = def.if_contains("enum1");
  const json::value* titles = def.if_contains("enum_title1");
  if (!v.is_string() || !values || !values->is_array() || !titles || !titles->is_array()) return std::nullopt;
  const auto& list = values->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_string() && list[i].get_string() == v.get_string()) {
      if (i < titles->get_array().size()) return titles->get_array()[i];
      return std::nullopt;
    }
  }
  return std::nullopt;
}


// Takes the "$param-" aggregates out of the option; none when it asks for none.
RealtimeAggregates TakeRealtime(db::QueryOption& q) {
  RealtimeAggregates rt;
  for (auto& [key, g] : q.group_fields) {
    if (!g.is_object()) continue;
    auto& doc = g.get_object();
    for (auto it = doc.begin(); it != doc.end();) {
      const json::value& operand = it->value();
      if (it->key().starts_with("$") && operand.is_string() && operand.get_string().starts_with("$param-")) {
        std::string point(operand.get_string().subview(7));
        point = point.substr(0, point.find('-'));
        rt.outputs[std::string(key)] = {point, std::string(it->key())};
        it = doc.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (rt.outputs.empty()) return rt;
  q.group_fields = {};
  for (const auto& [key, v] : q.group_by) {
    if (v.is_string() && v.get_string().starts_with("$")) {
      rt.fields.emplace_back(v.get_string().subview(1));
      rt.keys.emplace_back(key);
    }
  }
  q.group_by = {};
  return rt;
}

std::string DefaultText(const json::value& v) { return v.is_string() ? std::string(v.get_string()) : json::Marshal(v); }

double Round3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return std::strtod(buf, nullptr);
}

// The number of a realtime entry ({"value": number, ...}); none when it has none.
std::optional<double> PointValue(const std::optional<std::string_view>& text, const std::string& point) {
  if (!text || text->empty()) {
    logger::Debugf("redis查询结果未包含数据点 %s 的数据", point);
    return std::nullopt;
  }
  QuickPointValue read = ReadPointValueQuickly(*text);
  if (read.kind == QuickPointValue::Kind::kUnsure) {
    json::value doc;
    try {
      doc = json::Parse(*text);
    } catch (const std::exception& e) {
      logger::Errorf("Redis批量查询中查询条件为%s的查询结果解序列化失败:%s", point, e.what());
      return std::nullopt;
    }
    const json::value* v = doc.is_object() ? doc.get_object().if_contains("value") : nullptr;
    read = v != nullptr && v->is_number() ? QuickPointValue{QuickPointValue::Kind::kNumber, v->to_number<double>()}
                                          : QuickPointValue{QuickPointValue::Kind::kNoNumber, 0};
  }
  if (read.kind == QuickPointValue::Kind::kNoNumber) {
    logger::Errorf("Redis批量查询中查询条件为%s的查询结果不是数字:%s", point, *text);
    return std::nullopt;
  }
  return read.number;
}

// A group's key: each field's value text with its length, or a mark for none, so that no
// value can shift the others.
void AppendKeyPart(std::string& key, const std::string* text) {
  if (text == nullptr) {
    key += '-';
    return;
  }
  key += std::to_string(text->size());
  key += ':';
  key += *text;
}

// One aggregate over the values of a group's records, in group order (none: no value).
std::optional<double> Aggregate(const std::string& op, const std::vector<std::optional<double>>& values) {
  double sum = 0;
  int n = 0;
  double max = -std::numeric_limits<double>::infinity(), min = std::numeric_limits<double>::infinity();
  for (const auto& v : values) {
    if (!v) continue;
    sum += *v;
    ++n;
    max = std::max(max, *v);
    min = std::min(min, *v);
  }
  if (op == "$avg" || op == "$mean") {
    if (n == 0) return std::nullopt;  // a mean of no values is none
    return Round3(sum / n);
  }
  if (op == "$sum") return Round3(sum);
  if (op == "$max") return n ? Round3(max) : 0;
  if (op == "$min") return n ? Round3(min) : 0;
  if (op == "$first") return values.empty() || !values.front() ? 0 : Round3(*values.front());
  if (op == "$last") return values.empty() || !values.back() ? 0 : Round3(*values.back());
  return std::nullopt;
}

}  // namespace

std::vector<json::object> TableData::RealtimeGroups(const ctx::Context& c, const std::string& project,
                                                    const std::string& model_id, const RealtimeAggregates& rt,
                                                    const std::vector<store::TableData::Members>& records) const {
  (void)c;
  // The groups in the order first met, each with its fields' values and its records'
  // positions among the ids read.
  struct Group {
    json::array values;
    std::vector<size_t> members;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> group_of;
  std::vector<std::string> ids;
  ids.reserve(records.size());
  std::vector<std::optional<std::string>> texts(rt.fields.size());
  std::string key;
  for (const auto& r : records) {
    const std::optional<json::value>& id = r.front();
    if (!id || !id->is_string()) continue;
    key.clear();
    for (size_t i = 0; i < rt.fields.size(); ++i) {
      const std::optional<json::value>& v = r[i + 1];
      texts[i] = v ? std::optional<std::string>(DefaultText(*v)) : std::nullopt;
      AppendKeyPart(key, texts[i] ? &*texts[i] : nullptr);
    }
    auto [it, fresh] = group_of.try_emplace(key, groups.size());
    if (fresh) {
      Group g;
      for (auto& t : texts) g.values.push_back(t ? json::value(json::string(*t)) : json::value(nullptr));
      groups.push_back(std::move(g));
    }
    groups[it->second].members.push_back(ids.size());
    ids.emplace_back(id->get_string());
  }

  // Each asset's hash is read once for the whole query, and each value parsed once.
  std::vector<std::string> points;
  std::map<std::string, size_t> point_index;
  for (const auto& [_, what] : rt.outputs) {
    if (point_index.try_emplace(what.first, points.size()).second) points.push_back(what.first);
  }
  std::vector<std::vector<std::optional<double>>> numbers(points.size(), std::vector<std::optional<double>>(ids.size()));
  deps_.store->RealtimeValues(project, model_id, ids, points,
                              [&](size_t i, const std::vector<std::optional<std::string_view>>* texts) {
                                if (texts == nullptr) return;
                                for (size_t p = 0; p < points.size(); ++p) numbers[p][i] = PointValue((*texts)[p], points[p]);
                              });

  std::vector<json::object> rows;
  rows.reserve(groups.size());
  std::vector<std::optional<double>> point_values;
  for (auto& g : groups) {
    json::object row;
    for (size_t i = 0; i < rt.keys.size(); ++i) {
      if (!g.values[i].is_null()) row[rt.keys[i]] = std::move(g.values[i]);
    }
    for (const auto& [output, what] : rt.outputs) {
      if (!IsRealtimeOperator(what.second)) continue;
      const std::vector<std::optional<double>>& of_point = numbers[point_index.at(what.first)];
      point_values.clear();
      for (size_t member : g.members) point_values.push_back(of_point[member]);
      const std::optional<double> result = Aggregate(what.second, point_values);
      row[output] = result ? json::value(*result) : json::value(nullptr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Page TableData::Grouped(const ctx::Context& c, const Reader& reader, QueryParam& in, const json::object& model,
                        const ModelFields& fields, const json::object& projection_origin) const {
  db::QueryOption& q = in.query;
  const std::string collection = in.archive == "true" ? in.table_id + "_@archive" : in.table_id;
  std::map<std::string, std::string> group_fields;  // grouping key -> field
  for (const auto& [key, v] : q.group_by) {
    if (v.is_string() && v.get_string().starts_with("$")) group_fields[key] = std::string(v.get_string().subview(1));
  }
  const auto layout = deps_.store->deps().layouts->RecordLayout(in.project, model);
  q.project = {};
  for (const auto& [key, v] : projection_origin) {
    if (layout->FindColumn(std::string(key)) != nullptr) q.project[key] = v;  // only columns reach storage
  }
  q.sort = {};
  store::Page page;
  const RealtimeAggregates rt = TakeRealtime(q);
  if (!rt.outputs.empty()) {
    for (const auto& f : rt.fields) q.project[f] = 1;
    q.project["id"] = 1;
    const bool counted = q.with_count.value_or(false);
    q.with_count.reset();
    // Realtime values live under the model's own table, also for its archive copy.
    std::vector<std::string> keys{"id"};
    keys.insert(keys.end(), rt.fields.begin(), rt.fields.end());
    const std::vector<store::TableData::Members> records =
        deps_.store->StoredMembers(c, in.project, collection, model, q, keys);
    page.count = counted ? static_cast<int64_t>(records.size()) : 0;
    page.records = RealtimeGroups(c, in.project, in.table_id, rt, records);
  } else {
    page = deps_.store->QueryGroup(c, in.project, collection, q);
  }
  if (group_fields.empty()) return Page{page.count, std::move(page.records)};
  const Departments depts = DepartmentsOf(c, in.project, model);
  const json::object* props = Properties(model);
  for (auto& row : page.records) {
    for (const auto& [key, field] : group_fields) {
      json::value* v = row.if_contains(key);
      if (v == nullptr || v->is_null()) continue;
      const json::value* def = props ? props->if_contains(field) : nullptr;
      if (def && def->is_object()) {
        if (auto title = EnumTitle(def->get_object(), *v)) *v = *title;
      }
      // Department names are read as the root user, whatever the caller may view.
      auto dept = depts.fields.find(field);
      if (dept == depts.fields.end()) continue;
      const std::vector<std::string> ids = GroupIds(*v);
      if (ids.empty()) continue;
      std::optional<json::object> dept_model = deps_.store->Model(c, in.project, dept->second, {"schema"});
      if (!dept_model) continue;
      db::QueryOption dq;
      json::array id_list;
      for (const auto& id : ids) id_list.push_back(json::string(id));
      dq.filter = json::object{{"id", std::move(id_list)}};
      json::array names;
      for (const auto& d : deps_.store->Stored(c, in.project, dept->second, *dept_model, std::move(dq))) {
        if (const json::value* name = d.if_contains("name"); name && name->is_string()) names.push_back(*name);
      }
      const bool one = v->is_string() && ids.size() == 1 && ids.front() == v->get_string();
      if (one) {
        *v = names.empty() ? *v : names.front();
      } else {
        *v = std::move(names);
      }
    }
  }
  (void)reader;
  return Page{page.count, std::move(page.records)};
}

}  // namespace record::query::logic
