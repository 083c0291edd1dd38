/*
 * Builds the Redis clients from the settings and carries out the calls that take more than one
 * plain command. NewClient picks an executor for one node or for a cluster and tries it with a
 * PING before handing the client out, while NewRing puts one executor over all the addresses.
 * Client leaves connections and routing to its executor, which Ring shares with its base class.
 */
#include "lib/redis/client.h"

#include <algorithm>
#include <cctype>

#include "lib/format/sprintf.h"
#include "lib/redis/cluster_executor.h"
#include "lib/redis/factory.h"
#include "lib/redis/shard_executor.h"

namespace redisdb {
namespace {

// GET and DEL have to run as one script: between two separate commands the lock could expire and
// pass to another owner, whose key would then be deleted.
const Script& UnlockScript() {
  static const Script script(R"lua(if redis.call("GET", KEYS[1]) == ARGV[1] then
  return redis.call("DEL", KEYS[1])
end
return 0)lua");
  return script;
}

// Letter case is ignored; any other type, the empty one too, means a single node.
bool IsClusterType(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  return type == "CLUSTER";
}

constexpr std::chrono::seconds kTimeout{10};

}  // namespace

Client::Client(Kind kind, std::shared_ptr<Executor> executor) : kind_(kind), executor_(std::move(executor)) {}

Client::~Client() { Close(); }

void Client::Close() { executor_->Close(); }

Reply Client::Run(const Script& script, const std::vector<std::string>& keys, const std::vector<std::string>& args) {
  Reply r = executor_->Execute(EvalCommand(script, true, keys, args));
  // NOSCRIPT means that nothing ran, so sending the source cannot apply the script twice.
  if (IsNoScript(r)) r = executor_->Execute(EvalCommand(script, false, keys, args));
  return parse::Any(r);
}

void Client::Unlock(std::string key, std::string owner) {
  Run(UnlockScript(), {std::move(key)}, {std::move(owner)});
}

// The base is initialized first and takes a copy, so the move into shards_ comes after it.
Ring::Ring(std::shared_ptr<ShardExecutor> shards) : Client(Kind::kRing, shards), shards_(std::move(shards)) {}

std::vector<std::string> Ring::ShardNames() const { return shards_->ShardNames(); }

const std::string& Ring::ShardOf(std::string_view key) const { return shards_->ShardOf(key); }

std::shared_ptr<Client> NewClient(const settings::Redis& config) {
  if (config.addrs.empty()) throw Error("Redis客户端地址为空");
  // A negative pool size becomes 0; cast directly, -1 would turn into a huge size_t.
  NodeOptions options{config.password, 0, static_cast<size_t>(std::max<int64_t>(config.pool_size, 0)), kTimeout};
  std::shared_ptr<Client> client;
  try {
    if (IsClusterType(config.type)) {
      std::vector<Address> seeds;
      for (const std::string& a : config.addrs) seeds.push_back(ParseAddress(a));
      client = std::make_shared<Client>(Client::Kind::kCluster, std::make_shared<ClusterExecutor>(seeds, options));
    } else {
      auto node = std::make_shared<ShardExecutor>(
          std::vector<ShardExecutor::Shard>{{"0", ParseAddress(config.addrs.front())}}, options);
      client = std::make_shared<Client>(Client::Kind::kSingle, node);
    }
    client->Do({"PING"});
  } catch (const std::exception& e) {
    // client is still null when parsing an address or building the executor threw.
    if (client) client->Close();
    throw Error(format::Sprintf("Redis客户端Ping错误: %+v", e));
  }
  return client;
}

std::shared_ptr<Ring> NewRing(const settings::RateLimiter& limiter, const settings::Redis& config) {
  if (!limiter.enable) return nullptr;
  if (config.addrs.empty()) throw Error("Redis客户端地址为空");
  std::vector<ShardExecutor::Shard> shards;
  for (size_t i = 0; i < config.addrs.size(); ++i) {
    // The name is the position in the list, so reordering the addresses can send a key to another
    // server.
    shards.push_back({std::to_string(i), ParseAddress(config.addrs[i])});
  }
  NodeOptions options{config.password, limiter.redis_db, 0, kTimeout};
  return std::make_shared<Ring>(std::make_shared<ShardExecutor>(std::move(shards), options));
}

}  // namespace redisdb
