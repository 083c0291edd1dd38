// The settings that govern writing, read afresh for every entry from the project's first
// settings row.
#include "core/oplog/settings_read.h"

#include <optional>
#include <stdexcept>

#include "core/oplog/entries.h"
#include "core/oplog/logic.h"
#include "core/oplog/settings_store.h"
#include "lib/entity/schema.h"

namespace oplog::logic {

namespace {

// A rule that is missing or not an object becomes an empty one, and an empty rule keeps no type
// out.
json::object SaveRuleIn(const json::object& setting) {
  const json::value* rule = setting.if_contains("logSaveRule");
  return rule && rule->is_object() ? rule->get_object() : json::object();
}

}  // namespace

// Starts from defaults that restrict nothing and fills in what the settings hold, so each early
// return hands back valid rules.
LogRules ReadLogRules(const ctx::Context& c, std::string_view project, db::Client& db) {
  LogRules rules;
  // Only the two columns the rules live in: the settings row holds many more documents,
  // each decoded when read.
  const std::optional<json::object> setting = FirstSetting(c, project, db, json::object{{"log", 1}, {"logSaveRule", 1}});
  if (!setting) return rules;
  // Taken before the "log" part is looked at, so a project that has only a save rule still gets
  // it.
  rules.save_rule = SaveRuleIn(*setting);
  const json::value* log = setting->if_contains("log");
  if (!log || log->is_null()) return rules;
  // Only a "log" of the wrong kind is an error. Inside it, a limit or level list of the wrong kind
  // is passed over and keeps its default.
  if (!log->is_object()) throw std::invalid_argument("log setting is not an object");
  const json::object& part = log->get_object();
  if (const json::value* limit = part.if_contains("logCountLimit"); limit && limit->is_object()) {
    const json::value* max = limit->get_object().if_contains("maxCount");
    // A maxCount stored as text, such as "2", is not a number and leaves the limit at 0, which
    // means none.
    if (max && max->is_number()) rules.max_count = max->to_number<int64_t>();
  }
  if (const json::value* levels = part.if_contains("logLevel"); levels && levels->is_array()) {
    rules.levels = levels->get_array();
  }
  return rules;
}

// Goes through the levels in stored order, so order decides when several list the type. If the
// first maps it to the text "true" and the next two to the boolean true, the second level's name
// is the answer.
std::string LevelOf(const LogRules& rules, std::string_view type) {
  for (const auto& level : rules.levels) {
    if (!level.is_object()) continue;
    const json::value* types = level.get_object().if_contains("logType");
    if (!types || !types->is_object()) continue;
    const json::value* on = types->get_object().if_contains(type);
    if (on && on->is_bool() && on->get_bool()) {
      const json::value* name = level.get_object().if_contains("name");
      // The first match ends the search even when it has no usable name; the answer is then empty
      // and later levels are not tried.
      return name && name->is_string() ? std::string(name->get_string()) : std::string();
    }
  }
  return {};
}

bool TypeIsSaved(const LogRules& rules, std::string_view type) {
  const json::value* on = rules.save_rule.if_contains(type);
  // Only the boolean false keeps a type out. An absent type, a null or the text "false" all count
  // as saved.
  return !(on && on->is_bool() && !on->get_bool());
}

bool TypeIsSaved(const ctx::Context& c, std::string_view project, std::string_view type, db::Client& db) {
  std::optional<json::object> setting;
  // Only a conversion error is turned into "saved"; a failed database read still reaches the
  // caller.
  try {
    setting = FirstSetting(c, project, db, json::object{{"logSaveRule", 1}});
  } catch (const entity::ConversionError&) {
    return true;  // only a rule that was read can keep an entry out
  }
  if (!setting) return true;
  LogRules rules;
  rules.save_rule = SaveRuleIn(*setting);
  return TypeIsSaved(rules, type);
}

bool CheckIsMaxLog(const ctx::Context& c, std::string_view project, db::Client& db) {
  const LogRules rules = ReadLogRules(c, project, db);
  // Without a limit the answer is known before the table is counted.
  if (rules.max_count == 0) return false;
  // The limit is reached at equality: with maxCount 2, one row answers false and two answer true.
  return CountEntries(c, project, db) >= rules.max_count;
}

std::string GetLogLevelByType(const ctx::Context& c, std::string_view project, std::string_view type,
                              db::Client& db) {
  return LevelOf(ReadLogRules(c, project, db), type);
}

}  // namespace oplog::logic
