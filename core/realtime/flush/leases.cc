/*
 * Shares the flush among instances: a Redis lease per project decides who writes, and a channel
 * carries the written values to the others. Mine takes or renews the lease before a project's
 * entries are written, and Written publishes the resulting documents. Heard decodes them on the
 * receiving side, and ReleaseAll gives the leases up.
 */
#include "core/realtime/flush/leases.h"

#include <exception>

#include "lib/log/logger.h"
#include "lib/redis/client.h"
#include "lib/redis/owned_lease.h"
#include "lib/redis/pipeline.h"

namespace realtime::flush {

LeasedTurns::LeasedTurns(std::shared_ptr<redisdb::Client> redis, std::string instance, std::chrono::milliseconds ttl)
    : redis_(std::move(redis)), instance_(std::move(instance)), ttl_(ttl) {}

LeasedTurns::~LeasedTurns() = default;

bool LeasedTurns::Mine(const std::string& project) {
  std::lock_guard lock(mu_);
  auto& lease = leases_[project];
  if (!lease) {
    // The braces make the project the key's hash tag, which picks its slot in a cluster.
    lease = std::make_unique<redisdb::OwnedLease>(redis_, "core:flush:{" + project + "}", instance_, ttl_);
  }
  try {
    const bool mine = lease->TryTake();
    away_ = false;
    return mine;
  } catch (const std::exception& e) {
    // One flag covers the leases of all projects: the first failure warns, later ones stay silent
    // until a TryTake succeeds.
    if (!std::exchange(away_, true)) logger::Warnf("检测数据点值存入记录的租约读写失败,暂不写入:%s", e.what());
    return false;
  }
}

void LeasedTurns::Written(const std::string& project, std::span<const hub::EventPtr> told) {
  const auto message = [&](const hub::EventPtr& e) {
    return json::Marshal(json::object{{"p", project}, {"f", instance_}, {"v", e->doc()}});
  };
  try {
    if (redis_->kind() != redisdb::Client::Kind::kSingle) {  // a keyless command goes alone over a cluster
      for (const auto& e : told) redis_->Do({"PUBLISH", std::string(kFlushedChannel), message(e)});
      return;
    }
    redisdb::Pipeline p = redis_->Pipeline();
    for (const auto& e : told) p.Do({"PUBLISH", std::string(kFlushedChannel), message(e)});
    p.Exec();
  } catch (const std::exception& e) {
    // Swallowed, since the values are already stored; only the other instances' sessions miss
    // them.
    logger::Warnf("通知其他实例已存入记录的数据点值失败:%s", e.what());
  }
}

void LeasedTurns::ReleaseAll() {
  std::lock_guard lock(mu_);
  // The lease objects stay in the map, so a later Mine can take them again.
  for (auto& [project, lease] : leases_) {
    try {
      lease->Release();
    } catch (const std::exception&) {
      // it lapses with its expiry
    }
  }
}

std::optional<std::pair<std::string, json::object>> LeasedTurns::Heard(std::string_view payload,
                                                                       const std::string& instance) {
  try {
    const json::value v = json::Parse(payload);
    if (!v.is_object()) return std::nullopt;
    const json::object& o = v.as_object();
    const json::value* p = o.if_contains("p");
    const json::value* f = o.if_contains("f");
    const json::value* told = o.if_contains("v");
    if (!p || !p->is_string() || !told || !told->is_object()) return std::nullopt;
    // Redis also delivers a message to its sender's own subscription: for instance "A", f "A" is
    // skipped, while "B" or no f passes.
    if (f && f->is_string() && f->as_string() == instance) return std::nullopt;  // told its own already
    return std::make_pair(std::string(p->as_string()), told->as_object());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace realtime::flush
