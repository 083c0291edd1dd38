/*
 * Fetches a project's warning rules and writes their settings into the data points of a record's
 * JSON. A single record goes through MergeOne, which reads the rules, narrows them with
 * SelectRules and applies them with MergeGlobalRuleMulti; a page can run the same three steps with
 * one read and a set of RecordKey keys. The helpers treat missing or mistyped members as absent,
 * so an odd rule or document is passed over instead of failing the answer.
 */
#include "core/table_record/rules/global_rules.h"

#include <utility>

#include "core/setting/reads.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/util/rules.h"
#include "platform/ops/operations.h"

namespace table_record::logic {

namespace {

// Null in gives null out, so lookups can be nested without a check at each level: a rule without
// "range" simply yields null for its "tags".
const json::value* MemberOf(const json::value* v, std::string_view key) {
  return v && v->is_object() ? v->get_object().if_contains(key) : nullptr;
}

bool IsText(const json::value* v, std::string_view text) { return v && v->is_string() && v->get_string() == text; }

// The view points into the JSON value's own text, so it must not outlive that value. Absent and
// non-text members both read as the empty string.
std::string_view TextOrEmpty(const json::value* v) { return v && v->is_string() ? v->get_string() : std::string_view(); }

// The data-point member a rule kind governs; empty for the kinds not merged.
std::string_view SettingKey(const json::value& rule) {
  const json::value* type = MemberOf(&rule, "type");
  if (IsText(type, "同数据报警")) return "sameValueWarn";
  if (IsText(type, "长时间不上数报警")) return "timeoutWarn";
  return {};
}

const json::array* RangeTags(const json::value& rule) {
  const json::value* tags = MemberOf(MemberOf(&rule, "range"), "tags");
  return tags && tags->is_array() ? &tags->get_array() : nullptr;
}

// The record's model id from "tableInfo" (text, or an object's text "id"); false when it has none.
bool ModelIdOf(const json::object& doc, std::string& out) {
  const json::value* info = doc.if_contains("tableInfo");
  // An absent or null reference is an ordinary case and returns without a log entry; the mistyped
  // ones below are logged.
  if (!info || info->is_null()) return false;
  if (info->is_string()) {
    out = std::string(info->get_string());
    return true;
  }
  if (info->is_object()) {
    if (const json::value* id = info->get_object().if_contains("id"); id && id->is_string()) {
      out = std::string(id->get_string());
      return true;
    }
    logger::Errorf("全局规则合并，返回结果中不存在表ID字段");
  }
  logger::Errorf("资产ID字段不存在或类型错误");
  return false;
}

// The record's asset id from "tableData"; false when no rule can match it.
bool AssetIdOf(const json::object& doc, std::string& out) {
  const json::value* data = doc.if_contains("tableData");
  if (!data) return false;
  if (data->is_string()) {
    out = std::string(data->get_string());
    return true;
  }
  if (data->is_object()) {
    const json::value* id = data->get_object().if_contains("id");
    if (id && id->is_string()) {
      out = std::string(id->get_string());
    } else {
      logger::Errorf("全局规则合并，返回结果中不存在表记录ID字段");
      out.clear();
    }
    return true;
  }
  return false;
}

}  // namespace

// The separator keeps pairs apart that would otherwise run together: "m1" with "r" and "m" with
// "1r" would both give "m1r", but become "m1|r" and "m|1r".
std::string RecordKey(std::string_view model_id, std::string_view asset_id) {
  std::string key;
  key.reserve(model_id.size() + asset_id.size() + 1);
  key.append(model_id).push_back('|');
  key.append(asset_id);
  return key;
}

GlobalRules::GlobalRules(std::shared_ptr<const platform::ops::Operations> platform,
                         std::shared_ptr<const setting::store::Dependency> dependency)
    : platform_(std::move(platform)), dependency_(std::move(dependency)) {}

json::array GlobalRules::Read(const ctx::Context& c, const std::string& project) const {
  if (!platform_ || !dependency_) return {};
  const auto dependency = dependency_->Get();
  // Asked before the query, so a platform without the service costs no remote call and logs no
  // error.
  if (!util::rules::CheckExistService(dependency.get(), "warning")) return {};
  // The merge needs "type", "settings" and "range"; dropping one of them from this projection
  // would make rules silently stop matching or carry null settings.
  const json::value query = json::object{
      {"project", json::object{{"id", 1}, {"name", 1}, {"settings", 1}, {"type", 1}, {"range", 1}}}};
  json::value answer;
  // The operations keep no state: a copy calls as the original.
  platform::ops::Operations ops = *platform_;
  try {
    ops.QueryRule(c, project, query, &answer);
  } catch (...) {
    logger::Errorf("全局规则接口查询错误,%s", errors::Text(std::current_exception()));
    // Rules only decorate an answer, so a failed query is logged and the record is still returned
    // without them.
    return {};
  }
  return answer.is_array() ? std::move(answer.get_array()) : json::array();
}

void GlobalRules::MergeOne(const ctx::Context& c, const std::string& project, json::object& doc,
                           const std::string& model_id, const std::string& asset_id) const {
  const json::array rules = Read(c, project);
  if (rules.empty()) return;
  const json::array selected = SelectRules(rules, {RecordKey(model_id, asset_id)});
  if (selected.empty()) return;
  // Matched against the pair the caller names, whatever the document's own references hold.
  json::object keyed = doc;
  keyed["tableInfo"] = model_id;
  keyed["tableData"] = asset_id;
  MergeGlobalRuleMulti(keyed, selected);
  // Only "device" is taken back from the copy, so the ids written over "tableInfo" and "tableData"
  // for matching never reach the caller's document.
  if (json::value* device = keyed.if_contains("device")) doc["device"] = std::move(*device);
}

json::array SelectRules(const json::array& rules, const std::set<std::string, std::less<>>& keys) {
  json::array out;
  for (const json::value& rule : rules) {
    if (!IsText(MemberOf(MemberOf(&rule, "range"), "type"), "tableData")) continue;
    const json::array* tags = RangeTags(rule);
    if (!tags) continue;
    for (const json::value& tag : *tags) {
      const std::string_view model = TextOrEmpty(MemberOf(MemberOf(&tag, "table"), "id"));
      const std::string_view asset = TextOrEmpty(MemberOf(MemberOf(&tag, "tableData"), "id"));
      // A rule with two matching tags is added twice in a row. The repeat is harmless to the
      // merge, which assigns the same setting again, and the order between different rules is
      // kept.
      if (keys.contains(RecordKey(model, asset))) out.push_back(rule);
    }
  }
  return out;
}

void MergeGlobalRuleMulti(json::object& doc, const json::array& rules) {
  if (rules.empty()) return;
  std::string model_id;
  if (!ModelIdOf(doc, model_id)) return;
  std::string asset_id;
  if (!AssetIdOf(doc, asset_id)) return;
  json::value* device = doc.if_contains("device");
  if (!device || !device->is_object()) return;
  json::value* points = device->get_object().if_contains("tags");
  if (!points || !points->is_array()) return;
  for (json::value& point : points->get_array()) {
    const json::value* point_id = MemberOf(&point, "id");
    if (!point_id || !point_id->is_string()) continue;
    // Copied because the assignment below may add a member to this point, which can move the
    // storage point_id refers to.
    const std::string id(point_id->get_string());
    for (const json::value& rule : rules) {
      const std::string_view key = SettingKey(rule);
      const json::array* tags = RangeTags(rule);
      if (key.empty() || !tags) continue;
      for (const json::value& tag : *tags) {
        // Model, asset and point must all agree. A selected rule may also carry tags for other
        // assets: with "m1/r1/t1" and "m1/r2/t2", record r1 gets the setting on t1 and its own t2
        // stays untouched.
        if (TextOrEmpty(MemberOf(MemberOf(&tag, "table"), "id")) != model_id ||
            TextOrEmpty(MemberOf(MemberOf(&tag, "tableData"), "id")) != asset_id ||
            TextOrEmpty(MemberOf(&tag, "id")) != id) {
          continue;
        }
        const json::value* setting = MemberOf(MemberOf(&rule, "settings"), key);
        // A matching rule without the setting still writes null over the point's own value; only
        // an object can carry the "isGlobal" mark.
        json::value merged = setting ? *setting : json::value(nullptr);
        if (merged.is_object()) merged.get_object()["isGlobal"] = true;
        // Plain assignment in rule order, so when two rules of one kind name the same point, the
        // later one stands.
        point.get_object()[key] = std::move(merged);
      }
    }
  }
}

}  // namespace table_record::logic
