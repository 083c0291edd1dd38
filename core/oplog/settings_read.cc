// The settings that govern writing: save rule, count limit and levels, read afresh on
// every write from the project's first settings row.
#include <optional>

#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace oplog::logic {

namespace {

std::optional<json::object> FirstSetting(const ctx::Context& c, std::string_view project, db::Client& db,
                                         json::object projection = {}) {
  const auto& kind = entity::SettingSchemaNoStruct();
  db::QueryOption q;
  q.project = std::move(projection);
  db::Holder h;
  h.type = &kind.Table();
  db.FindFilter(c, project, kind.TableName(), std::move(q), &h);
  if (h.rows.empty()) return std::nullopt;
  return kind.FromEntity(h.rows.front());
}

// The "log" part of the settings, or an empty object.
json::object LogPart(const ctx::Context& c, std::string_view project, db::Client& db) {
  auto setting = FirstSetting(c, project, db);
  if (!setting) return {};
  const json::value* log = setting->if_contains("log");
  if (!log || log->is_null()) return {};
  if (!log->is_object()) throw std::invalid_argument("log setting is not an object");
  return log->get_object();
}

}  // namespace

bool CheckIsMaxLog(const ctx::Context& c, std::string_view project, db::Client& db) {
  const json::object log = LogPart(c, project, db);
  const json::value* limit = log.if_contains("logCountLimit");
  const json::value* max = limit && limit->is_object() ? limit->get_object().if_contains("maxCount") : nullptr;
  if (!max || !max->is_number()) return false;
  const auto max_count = max->to_number<int64_t>();
  if (max_count == 0) return false;
  return db.Count(c, project, entity::LogSchema().TableName(), {}) >= max_count;
}

std::string GetLogLevelByType(const ctx::Context& c, std::string_view project, std::string_view type,
                              db::Client& db) {
  const json::object log = LogPart(c, project, db);
  const json::value* levels = log.if_contains("logLevel");
  if (!levels || !levels->is_array()) return {};
  for (const auto& level : levels->get_array()) {
    if (!level.is_object()) continue;
    const json::value* types = level.get_object().if_contains("logType");
    if (!types || !types->is_object()) continue;
    const json::value* on = types->get_object().if_contains(type);
    if (on && on->is_bool() && on->get_bool()) {
      const json::value* name = level.get_object().if_contains("name");
      return name && name->is_string() ? std::string(name->get_string()) : std::string();
    }
  }
  return {};
}

bool TypeIsSaved(const ctx::Context& c, std::string_view project, std::string_view type, db::Client& db) {
  std::optional<json::object> setting;
  try {
    setting = FirstSetting(c, project, db, json::object{{"logSaveRule", 1}});
  } catch (const entity::ConversionError&) {
    return true;  // only a rule that was read can keep an entry out
  }
  if (!setting) return true;
  const json::value* rule = setting->if_contains("logSaveRule");
  if (!rule || !rule->is_object()) return true;
  const json::value* on = rule->get_object().if_contains(type);
  return !(on && on->is_bool() && !on->get_bool());
}

}  // namespace oplog::logic
