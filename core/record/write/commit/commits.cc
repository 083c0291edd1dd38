/*
 * Ties a record's write to what follows it: an AfterCommit, keyed by project, table and id,
 * collects what Publish is given under its context and hands it on in the record's turn when
 * destroyed. Cache drops run at once instead. Standard exceptions from cache or broker are logged
 * and go no further.
 */
#include "core/record/write/commit/commits.h"

#include <exception>
#include <utility>

#include "lib/cache/record_cache.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "core/record/write/commit/after_commit.h"

namespace record::write::logic {

AfterCommit Commits::Committed(const ctx::Context& c, const InputParam& in, const std::string& id) const {
  std::string record = in.project;
  // The NULs keep keys apart: project "a" with table "bc" would otherwise share turns with "ab"
  // and "c".
  record.append(1, '\0').append(in.table_id).append(1, '\0').append(id);
  // Built directly in the caller's storage: its context holds the object's own address, so it
  // can't be moved.
  return AfterCommit(turns_, c, std::move(record));
}

std::vector<std::unique_ptr<AfterCommit>> Commits::CommittedEach(const ctx::Context& c, const InputParam& in,
                                                                 const std::vector<std::string>& ids) const {
  std::vector<std::unique_ptr<AfterCommit>> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    out.emplace_back(new AfterCommit(Committed(c, in, id)));
    out.back()->TakeTurn();  // the batch committed all of them
  }
  return out;
}

void Commits::ForgetCached(const ctx::Context& c, const InputParam& in, const std::string& id) const {
  if (!deps_.record_cache) return;
  try {
    deps_.record_cache->TriggerDelete(c, in.project, in.table_id, json::value(id));
  } catch (const std::exception& e) {
    logger::Warnf("删除记录缓存失败: %s", e.what());
  }
}

void Commits::ForgetCached(const ctx::Context& c, const InputParam& in, const std::vector<std::string>& ids) const {
  if (!deps_.record_cache || ids.empty()) return;
  try {
    deps_.record_cache->TriggerDeleteMany(c, in.project, in.table_id, ids);
  } catch (const std::exception& e) {
    logger::Warnf("删除记录缓存失败: %s", e.what());
  }
}

void Commits::Publish(const ctx::Context& c, std::vector<std::string> topic, const std::string& body) const {
  if (!deps_.mq) return;
  // Captured by value, since a held send runs after Publish has returned.
  Send(c, [mq = deps_.mq, topic = std::move(topic), body](const ctx::Context& c) {
    try {
      mq->Publish(c, topic, body);
    } catch (const std::exception& e) {
      logger::Errorf("消息发送失败 %s: %s", topic.front(), e.what());
    }
  });
}

}  // namespace record::write::logic
