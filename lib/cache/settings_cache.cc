/*
 * Serves a project's settings from the process table, then the Redis hash, then the data
 * acquisition, and fills the faster stores on the way back. The name lookup goes through the same
 * read, so it too can fill both stores. Dropping a project clears the process entry before the
 * Redis hash.
 */
#include "lib/cache/settings_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/entity/kinds.h"
#include "lib/naming/store_names.h"

namespace cache {
namespace {
constexpr std::string_view kField = "setting";
}  // namespace

// settings_ takes its clock from sources_, so sources_ must stay declared first in the class.
SettingsCache::SettingsCache(Sources sources) : sources_(std::move(sources)), settings_(sources_.clock) {}

Document SettingsCache::Get(const ctx::Context& c, std::string_view project) {
  const ProcessKey key{project};
  if (auto hit = settings_.Get(key)) return *hit;
  const std::string hash = naming::CacheHash(project, kField);
  std::map<std::string, std::string> stored =
      Step("查询内存数据库错误,%s", [&] { return sources_.redis->HGetAll(hash); });
  Document settings;
  if (!stored.empty()) {
    auto it = stored.find(std::string(kField));
    // A hash lacking the "setting" field still counts as a hit: its first field in key order is
    // parsed instead.
    settings = ParseDocument(it != stored.end() ? it->second : stored.begin()->second);
  } else {
    json::value answer;
    try {
      sources_.data->Query(c, "setting", project, QueryOfAllColumns({}, entity::SettingSchema()), &answer);
      // An answer that is no object becomes an empty object, which is then cached like real
      // settings.
      settings = std::make_shared<const json::object>(answer.is_object() ? answer.get_object() : json::object());
    } catch (const std::exception& e) {
      Fail("查询接口错误,%s", e);
    }
    std::string text;
    try {
      text = DocumentText(*settings);
    } catch (const std::exception& e) {
      Fail("序列化数据错误, %v", e);
    }
    // Redis is written before the process table, so a failed write leaves no process entry and the
    // next read starts over.
    Step("更新内存数据库错误,%s", [&] { WriteField(*sources_.redis, hash, kField, text, sources_.hash_lifetime); });
  }
  settings_.Set(key, settings);
  return settings;
}

void SettingsCache::TriggerDelete(const ctx::Context&, std::string_view project) {
  settings_.Remove({project});
  sources_.redis->Del({naming::CacheHash(project, kField)});
}

std::string SettingsCache::GetByWarnKindName(const ctx::Context& c, std::string_view project, std::string_view name) {
  Document settings = Get(c, project);
  const json::value* warning = settings->if_contains("warning");
  const json::value* kinds =
      warning && warning->is_object() ? warning->get_object().if_contains("warningkind") : nullptr;
  if (kinds != nullptr && kinds->is_array()) {
    for (const json::value& kind : kinds->get_array()) {
      if (!kind.is_object()) continue;
      const json::value* n = kind.get_object().if_contains("name");
      const json::value* id = kind.get_object().if_contains("id");
      // A kind with the right name but a non-text id is passed over: [{name "a", id 1}, {name "a",
      // id "7"}] gives "7" for "a".
      if (n && n->is_string() && n->get_string() == name && id && id->is_string()) return std::string(id->get_string());
    }
  }
  throw errors::New("未找到数据");
}

}  // namespace cache
