// What a record search reads beside the records: the current values of data points
// ("<project>:<model>:<asset>:data", one field per data point), the assets' online states
// and the caller's focus marks ("table_data_focus"). The only files of the search that
// name Redis. Failures are thrown.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace redisdb {
class Client;
}

namespace table_record::store {

// One asset: its model id and asset id.
struct AssetRef {
  std::string model;
  std::string asset;
};

class LiveState {
 public:
  LiveState(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<db::Client> db);

  // The stored texts of the fields of each asset's value hash, all read in one pipeline:
  // `each` sees every asset by its position in `assets`, with one entry per field (null
  // for a field not stored, every entry null for an asset whose read failed). The texts
  // are where the replies hold them, valid during the call.
  using FieldTexts = std::vector<std::optional<std::string>>;
  void Values(const ctx::Context& c, const std::string& project, const std::vector<AssetRef>& assets,
              const std::vector<std::string>& fields,
              const std::function<void(size_t asset, const FieldTexts& texts)>& each) const;
  // The online states ({"id", "tableId", "connectTime", "timeoutTime"}) in list order; an
  // asset without one answers an empty "tableId".
  std::vector<json::object> Online(const ctx::Context& c, const std::string& project,
                                   const std::vector<json::object>& assets) const;
  // The assets the user's focus rows name whose "focus" matches the condition.
  std::vector<AssetRef> Focused(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                const json::value& condition) const;
  // The user's focus flags of the assets ("<model>|<asset>" -> flag), one read for all.
  std::map<std::string, bool> FocusMarks(const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const std::vector<AssetRef>& assets) const;

  bool has_redis() const { return redis_ != nullptr; }

 private:
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<db::Client> db_;
};

}  // namespace table_record::store
