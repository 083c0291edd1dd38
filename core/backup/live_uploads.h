// The staging of the uploads running now, in this process and (with Redis) on the other
// instances: each upload holds a lease on its staging name while it runs, so the sweep
// removes only the staging an upload left when its process died.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace redisdb {
class Client;
class OwnedLease;
class LeaseKeeper;
}

namespace backup::logic {

class LiveUploads {
 public:
  // `redis` may be null: the uploads of this process alone are known.
  explicit LiveUploads(std::shared_ptr<redisdb::Client> redis = nullptr, std::string instance = "");

  // Held while an upload stages under `name` below the project's backup folder.
  class Hold {
   public:
    Hold(LiveUploads& uploads, std::string project, std::string name);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LiveUploads& uploads_;
    std::string project_, name_;
    std::unique_ptr<redisdb::OwnedLease> lease_;
    std::unique_ptr<redisdb::LeaseKeeper> keeper_;
  };

  // Whether an upload here or on another instance stages under `name`; nullopt when Redis
  // cannot tell.
  std::optional<bool> Live(const std::string& project, const std::string& name) const;

 private:
  std::string Key(const std::string& project, const std::string& name) const;

  std::shared_ptr<redisdb::Client> redis_;
  std::string instance_;
  mutable std::mutex mu_;
  std::map<std::string, int> held_;  // project "/" name, counted
};

}  // namespace backup::logic
