// The broker messages of a model's derived fields, for the platform services that keep
// lookup references ("查找引用", topic "searchRelate") and formulas ("公式", topic
// "formulaRelate") up to date; and the normaliser of the document's creator and catalog.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/events/logic_events.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/loose_values.h"
#include "lib/util/rules.h"

namespace model::logic {

namespace relate_detail {

struct RelateKind {
  std::string_view topic;
  std::string_view config;
};

constexpr RelateKind kSearchRelate{"searchRelate", "查找引用"};
constexpr RelateKind kFormulaRelate{"formulaRelate", "公式"};

const json::object* PropertiesOf(const json::object& group) {
  const json::value* p = group.if_contains("properties");
  return p && p->is_object() ? &p->get_object() : nullptr;
}

// A definition whose "config" is the kind's text; anything else is a plain field.
bool IsReference(const json::value& definition, const RelateKind& kind) {
  if (!definition.is_object()) return false;
  const json::value* config = definition.get_object().if_contains("config");
  return config && config->is_string() && config->get_string() == kind.config;
}

// Publish failures never reach the model write: the broker is told on a best-effort basis.
void Publish(const Deps& deps, const ctx::Context& c, const RelateKind& kind, std::string_view action,
             const std::string& project, const std::string& model_id, const std::string& payload) {
  if (!deps.mq) return;
  try {
    deps.mq->Publish(c, {std::string(kind.topic), std::string(action), project, model_id}, payload);
  } catch (const std::exception& e) {
    logger::Debugf("%s消息发送失败: %s", std::string(kind.topic), e.what());
  }
}

void SendAdd(const Deps& deps, const ctx::Context& c, const RelateKind& kind, const std::string& project,
             const std::string& model_id, const json::object& group) {
  json::array definitions;
  if (const json::object* props = PropertiesOf(group)) {
    for (const auto& [name, definition] : *props) {
      if (IsReference(definition, kind)) definitions.push_back(definition);
    }
  }
  if (definitions.empty()) return;
  Publish(deps, c, kind, "add", project, model_id, json::Marshal(definitions));
}

// "edit": the new or changed references; "delete": the names of the old references that
// are gone, or that are no longer references of this kind under the same name, so that
// subscribers drop what they keep for them.
void SendChange(const Deps& deps, const ctx::Context& c, const RelateKind& kind, const std::string& project,
                const std::string& model_id, const json::object& new_group, const json::object& old_group) {
  const json::object* now = PropertiesOf(new_group);
  const json::object* before = PropertiesOf(old_group);
  if (!now || !before) return;
  json::array edit, gone;
  for (const auto& [name, definition] : *now) {
    if (!IsReference(definition, kind)) continue;
    const json::value* old = before->if_contains(name);
    if (!old || !util::rules::IsEqualObject(definition, *old)) edit.push_back(definition);
  }
  for (const auto& [name, definition] : *before) {
    if (!IsReference(definition, kind)) continue;
    const json::value* current = now->if_contains(name);
    if (!current || !IsReference(*current, kind)) gone.emplace_back(name);
  }
  if (edit.empty() && gone.empty()) return;
  json::object body;
  if (!edit.empty()) body["edit"] = std::move(edit);
  if (!gone.empty()) body["delete"] = std::move(gone);
  Publish(deps, c, kind, "change", project, model_id, json::Marshal(body));
}

}  // namespace relate_detail

void sendSearchRelateAdd(const Deps& deps, const ctx::Context& c, const std::string& project,
                         const std::string& model_id, const json::object& field_group) {
  relate_detail::SendAdd(deps, c, relate_detail::kSearchRelate, project, model_id, field_group);
}

void sendFormulaRelateAdd(const Deps& deps, const ctx::Context& c, const std::string& project,
                          const std::string& model_id, const json::object& field_group) {
  relate_detail::SendAdd(deps, c, relate_detail::kFormulaRelate, project, model_id, field_group);
}

void sendSearchRelateChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                            const std::string& model_id, const json::object& new_group,
                            const json::object& old_group) {
  relate_detail::SendChange(deps, c, relate_detail::kSearchRelate, project, model_id, new_group, old_group);
}

void sendFormulaRelateChange(const Deps& deps, const ctx::Context& c, const std::string& project,
                             const std::string& model_id, const json::object& new_group,
                             const json::object& old_group) {
  relate_detail::SendChange(deps, c, relate_detail::kFormulaRelate, project, model_id, new_group, old_group);
}

void sendRelateDelete(const Deps& deps, const ctx::Context& c, const std::string& project,
                      const std::string& model_id) {
  relate_detail::Publish(deps, c, relate_detail::kSearchRelate, "delete", project, model_id, "");
  relate_detail::Publish(deps, c, relate_detail::kFormulaRelate, "delete", project, model_id, "");
}

void addFormatedList(json::object& doc) {
  util::loose::FormatObjectToIDListMap(&doc, "creator", "id");
  util::loose::FormatObjectToIDListMap(&doc, "catalog", "id");
}

}  // namespace model::logic
