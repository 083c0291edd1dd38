/*
 * Wraps the Redis hash commands the caches share and turns their failures into errors with a fixed
 * message around the cause. Callers name a project and kind, from which the hash key is built,
 * except in WriteField and QueueExpiry, which take the finished key.
 */
#include "lib/cache/hash_writes.h"

#include <exception>
#include <map>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/naming/store_names.h"

namespace cache {

void Update(const ctx::Context&, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::string_view id, std::string_view bytes) {
  try {
    redis.HMSet(naming::CacheHash(project, kind), redisdb::FieldValues{{std::string(id), std::string(bytes)}});
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("更新缓存数据错误, %v", e));
  }
}

void Delete(const ctx::Context& c, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::string_view id) {
  Delete(c, redis, project, kind, std::vector<std::string>{std::string(id)});
}

void Delete(const ctx::Context&, redisdb::Client& redis, std::string_view project, std::string_view kind,
            std::vector<std::string> ids) {
  // HDEL needs at least one field, so an empty list must not reach the server.
  if (ids.empty()) return;
  try {
    redis.HDel(naming::CacheHash(project, kind), std::move(ids));
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("删除缓存数据错误, %v", e));
  }
}

std::vector<std::string> Fields(redisdb::Client& redis, std::string_view project, std::string_view kind) {
  std::map<std::string, std::string> hash;
  try {
    hash = redis.HGetAll(naming::CacheHash(project, kind));
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("查询内存数据库错误,%s", e.what()));
  }
  std::vector<std::string> ids;
  ids.reserve(hash.size());
  // The ids come out in the map's sorted order, whatever order Redis holds them in.
  for (auto& [id, value] : hash) ids.push_back(id);
  return ids;
}

void QueueExpiry(redisdb::Pipeline& p, const std::string& key, std::chrono::seconds lifetime) {
  // NX leaves an existing expiry alone, so later writes do not prolong the hash: with a lifetime
  // of 600, writes at 0 and 500 seconds still let it expire at 600.
  if (lifetime.count() > 0) p.Do({"EXPIRE", key, std::to_string(lifetime.count()), "NX"});
}

void WriteField(redisdb::Client& redis, const std::string& key, std::string_view field, std::string_view bytes,
                std::chrono::seconds lifetime) {
  bool ok = false;
  try {
    auto tx = redis.TxPipeline();
    auto written = tx.HMSet(key, redisdb::FieldValues{{std::string(field), std::string(bytes)}});
    // Queued in the same transaction, so the field is not left in a hash without an expiry if the
    // connection breaks between the two commands.
    QueueExpiry(tx, key, lifetime);
    tx.Exec();
    // The reply is filled in by Exec, so it can only be read after it.
    ok = written->Value();
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("更新缓存数据错误, %v", e));
  }
  // Thrown outside the try block, so this message is not wrapped in the update error's text.
  if (!ok) throw errors::New("保存数据未成功");
}

}  // namespace cache
