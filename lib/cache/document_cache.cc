/*
 * Reads a document from the process table, then the Redis hash, then the data acquisition, and
 * stops at the first that has it. What is found lower down is kept in the levels above.
 * Invalidation clears the process entry and the Redis field.
 */
#include "lib/cache/document_cache.h"

#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/naming/store_names.h"

namespace cache {

DocumentCache::DocumentCache(Sources sources, std::string hash_kind, std::string read_kind)
    : sources_(std::move(sources)),
      hash_kind_(std::move(hash_kind)),
      read_kind_(std::move(read_kind)),
      documents_(sources_.clock) {}

Document DocumentCache::Get(const ctx::Context& c, std::string_view project, std::string_view id) {
  const ProcessKey key{project, id};
  if (auto hit = documents_.Get(key)) return *hit;

  const std::string hash = naming::CacheHash(project, hash_kind_);
  std::optional<std::string> stored =
      Step("查询内存数据库错误,%s", [&] { return sources_.redis->HGet(hash, std::string(id)); });
  Document doc;
  if (stored) {
    // A stored text that does not parse is an error; the read does not go on to the data
    // acquisition.
    doc = Step("解析内存数据库数据错误,%s", [&] { return ParseDocument(*stored); });
  } else {
    const std::string answer = Step("查询接口错误,%s", [&] {
      std::string text = sources_.data->Get(c, read_kind_, project, id, nullptr);
      // Parsed before the write below, so an answer that is not a document never reaches Redis.
      doc = ParseDocument(text);
      return text;
    });
    Step("更新内存数据库错误,%s", [&] { WriteField(*sources_.redis, hash, id, answer, sources_.hash_lifetime); });
  }
  // Comes last, so after a failed step nothing is kept here and the next read tries again.
  documents_.Set(key, doc);
  return doc;
}

std::vector<json::object> DocumentCache::GetByList(const ctx::Context& c, std::string_view project,
                                                   const std::vector<std::string>& ids) {
  std::vector<json::object> list;
  list.reserve(ids.size());
  for (const std::string& id : ids) list.push_back(*Get(c, project, id));
  return list;
}

void DocumentCache::TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id) {
  // Goes first, so this entry is dropped even when the Redis delete throws.
  documents_.Remove({project, id});
  Delete(c, *sources_.redis, project, hash_kind_, id);
}

}  // namespace cache
