#include "core/backup/live_uploads.h"

#include <chrono>
#include <exception>
#include <utility>

#include "lib/crypto/random_id.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"
#include "lib/redis/owned_lease.h"

namespace backup::logic {

namespace {

constexpr std::chrono::milliseconds kExpiry{30000};

}  // namespace

LiveUploads::LiveUploads(std::shared_ptr<redisdb::Client> redis, std::string instance)
    : redis_(std::move(redis)), instance_(instance.empty() ? crypto::NewUUID() : std::move(instance)) {}

std::string LiveUploads::Key(const std::string& project, const std::string& name) const {
  return "{" + project + "}:backup:upload:" + name;
}

LiveUploads::Hold::Hold(LiveUploads& uploads, std::string project, std::string name)
    : uploads_(uploads), project_(std::move(project)), name_(std::move(name)) {
  {
    std::lock_guard lock(uploads_.mu_);
    ++uploads_.held_[project_ + "/" + name_];
  }
  if (!uploads_.redis_) return;
  try {
    lease_ = std::make_unique<redisdb::OwnedLease>(uploads_.redis_, uploads_.Key(project_, name_), uploads_.instance_,
                                                   kExpiry);
    // A fresh name of its own: nobody else holds it.
    if (lease_->TryTake()) keeper_ = std::make_unique<redisdb::LeaseKeeper>(*lease_);
  } catch (const std::exception& e) {
    // Without the lease another instance's sweep may take the staging for a dead one; the
    // upload then fails on its own files, and nothing is left behind either way.
    logger::Errorf("项目[%s]登记上传暂存[%s]失败:%s", project_, name_, e.what());
  }
}

LiveUploads::Hold::~Hold() {
  keeper_.reset();  // releases the lease
  std::lock_guard lock(uploads_.mu_);
  auto it = uploads_.held_.find(project_ + "/" + name_);
  if (it != uploads_.held_.end() && --it->second <= 0) uploads_.held_.erase(it);
}

std::optional<bool> LiveUploads::Live(const std::string& project, const std::string& name) const {
  {
    std::lock_guard lock(mu_);
    if (held_.count(project + "/" + name) > 0) return true;
  }
  if (!redis_) return false;
  try {
    return redis_->Exists({Key(project, name)}) > 0;
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]读取上传暂存[%s]的租约失败:%s", project, name, e.what());
    return std::nullopt;
  }
}

}  // namespace backup::logic
