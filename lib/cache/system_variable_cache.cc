/*
 * Drops one system variable by id together with the entries filed under its uid. The uid is known
 * only from the stored document, so that is read before the transaction deletes it.
 */
#include "lib/cache/system_variable_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/keys.h"
#include "lib/naming/store_names.h"

namespace cache {

// The parameter has already been moved into the base, so the clock is taken from the base's copy.
SystemVariableCache::SystemVariableCache(Sources sources)
    : DocumentCache(std::move(sources), "system_variable", "systemVariable"), by_uid_(this->sources().clock) {}

void SystemVariableCache::TriggerDelete(const ctx::Context&, std::string_view project, std::string_view id) {
  documents().Remove({project, id});
  redisdb::Client& redis = *sources().redis;
  const std::string hash = naming::CacheHash(project, hash_kind());
  std::optional<std::string> stored = Step("查询数据错误, %v", [&] { return redis.HGet(hash, std::string(id)); });
  std::optional<std::string> uid;
  if (stored) {
    try {
      Document doc = ParseDocument(*stored);
      const json::value* v = doc->if_contains("uid");
      // A document without a uid yields the empty text, not nullopt, so the entries under the
      // empty uid are cleared too.
      uid = v ? IdText(*v) : std::string();
    } catch (const std::exception&) {
      // An unreadable document still loses its field; its uid is unknown.
    }
  }
  auto tx = redis.TxPipeline();
  tx.HDel(hash, {std::string(id)});
  if (uid) {
    by_uid_.Remove({project, *uid});
    tx.HDel(naming::UidHash(project, hash_kind()), {*uid});
  }
  try {
    tx.Exec();
  } catch (const std::exception& e) {
    Fail("提交删除缓存数据事务错误, %v", e);
  }
}

}  // namespace cache
