// The realtime value hashes "<project>:<model>:<record>:data" (one field per data point,
// JSON {"time", "value"}), read whole in one pipeline: the only file of the domain that
// names Redis.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace redisdb {
class Client;
}

namespace timeseries::store {

struct AssetKey {
  std::string model_id, record_id;
};

// Field -> stored text of one hash; none when its read failed.
using HashFields = std::optional<std::map<std::string, std::string>>;

class Realtime {
 public:
  explicit Realtime(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}
  // One read per asset, all in one exchange. Throws redisdb::Error when a round trip of
  // the exchange fails (the server away, the connection lost); a command the server
  // refuses reads as none.
  std::vector<HashFields> Read(const std::string& project, const std::vector<AssetKey>& assets) const;

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace timeseries::store
