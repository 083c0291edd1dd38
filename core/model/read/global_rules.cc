// The warning service's global rules (range type "table") shown in the data points of
// answered models in place of their own same-value and no-data settings. Only the answer
// changes; nothing is stored.
#include <string>
#include <string_view>

#include "core/model/logic_impl.h"
#include "core/model/read/model_reads.h"
#include "core/setting/reads.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/util/rules.h"
#include "platform/ops/operations.h"

namespace model::logic {

namespace logic_rules_detail {

const json::value* Member(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

bool IsText(const json::value* v, std::string_view text) { return v && v->is_string() && v->get_string() == text; }

// The data-point setting a rule type stands for; empty for the types not merged.
std::string_view SettingKey(const json::value& rule) {
  const json::value* type = Member(rule, "type");
  if (IsText(type, "同数据报警")) return "sameValueWarn";
  if (IsText(type, "长时间不上数报警")) return "timeoutWarn";
  return {};
}

// Whether a range entry of the rule names the data point of the model.
bool Covers(const json::value& rule, const json::value& model_id, const json::value& tag_id) {
  const json::value* range = Member(rule, "range");
  if (!range || !IsText(Member(*range, "type"), "table")) return false;
  const json::value* entries = Member(*range, "tags");
  if (!entries || !entries->is_array()) return false;
  for (const auto& entry : entries->get_array()) {
    const json::value* table = Member(entry, "table");
    const json::value* table_id = table ? Member(*table, "id") : nullptr;
    const json::value* id = Member(entry, "id");
    if (table_id && *table_id == model_id && id && *id == tag_id) return true;
  }
  return false;
}

// The rules merged into the data points of `model_id`: each point takes the setting of the
// last rule, in the service's order, that covers it.
void Merge(json::object& doc, const json::value& model_id, const json::array& rules) {
  json::value* device = doc.if_contains("device");
  if (!device || !device->is_object()) return;
  json::value* tags = device->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return;
  for (auto& tag : tags->get_array()) {
    const json::value* tag_id = Member(tag, "id");
    if (!tag_id || !tag_id->is_string()) continue;
    const json::value id = *tag_id;
    for (const auto& rule : rules) {
      const std::string_view key = SettingKey(rule);
      if (key.empty() || !Covers(rule, model_id, id)) continue;
      const json::value* settings = Member(rule, "settings");
      const json::value* setting = settings ? Member(*settings, key) : nullptr;
      json::value merged = setting ? *setting : json::value(nullptr);
      if (merged.is_object()) merged.get_object()["isGlobal"] = true;
      tag.get_object()[key] = std::move(merged);
    }
  }
}

}  // namespace logic_rules_detail

using namespace logic_rules_detail;

json::array ModelReads::GlobalRules(const ctx::Context& c, const std::string& project) const {
  if (!deps_.platform || !deps_.dependency) return {};
  const auto dependency = deps_.dependency->Get();
  if (!util::rules::CheckExistService(dependency.get(), "warning")) return {};
  const json::value query = json::object{
      {"project", json::object{{"id", 1}, {"name", 1}, {"settings", 1}, {"type", 1}, {"range", 1}}}};
  json::value answer;
  // The operations keep no state (a set of service pointers): a copy calls as the original.
  platform::ops::Operations ops = *deps_.platform;
  try {
    ops.QueryRule(c, project, query, &answer);
  } catch (...) {
    logger::Errorf("全局规则接口查询错误,%s", errors::Text(std::current_exception()));
    return {};
  }
  json::array rules;
  if (!answer.is_array()) return rules;
  for (auto& rule : answer.get_array()) {
    const json::value* range = Member(rule, "range");
    if (range && IsText(Member(*range, "type"), "table")) rules.push_back(std::move(rule));
  }
  return rules;
}

void ModelReads::MergeGlobalRule(json::object& doc, const std::string& project, const std::string& model_id) const {
  // A fetch of its own: the rules must not fail with the caller's request.
  const json::array rules = GlobalRules(ctx::Background(), project);
  if (!rules.empty()) Merge(doc, json::value(model_id), rules);
}

void ModelReads::MergeGlobalRuleMulti(json::object& doc, const json::array& rules) {
  if (rules.empty()) return;
  const json::value* id = doc.if_contains("id");
  if (!id || !id->is_string()) {
    logger::Errorf("模型ID字段不存在或类型错误");
    return;
  }
  Merge(doc, *id, rules);
}

}  // namespace model::logic
