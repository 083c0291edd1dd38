// The flush's turns across instances: a project's due entries are written by the instance
// that holds the project's lease in Redis, taken or renewed at each run, so that one
// instance writes each value and another takes over within the lease's expiry when the
// holder dies. The values written go to the other instances' "tabledata" sessions over
// one channel.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/realtime/flush/flush.h"
#include "lib/json/json.h"

namespace redisdb {
class Client;
class OwnedLease;
}  // namespace redisdb

namespace realtime::flush {

inline constexpr std::string_view kFlushedChannel = "core:realtime:flushed";

class LeasedTurns final : public Turns {
 public:
  LeasedTurns(std::shared_ptr<redisdb::Client> redis, std::string instance, std::chrono::milliseconds ttl);
  ~LeasedTurns() override;

  bool Mine(const std::string& project) override;
  // One message per record, all of them in one round trip.
  void Written(const std::string& project, std::span<const hub::EventPtr> told) override;
  // Ends the leases this instance holds (at stop): another takes over at its next run.
  void ReleaseAll();

  // A payload of kFlushedChannel published by another instance: its project and values.
  static std::optional<std::pair<std::string, json::object>> Heard(std::string_view payload,
                                                                    const std::string& instance);
  const std::string& instance() const { return instance_; }

 private:
  std::shared_ptr<redisdb::Client> redis_;
  std::string instance_;
  std::chrono::milliseconds ttl_;
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<redisdb::OwnedLease>> leases_;
  bool away_ = false;  // logged once per outage
};

}  // namespace realtime::flush
