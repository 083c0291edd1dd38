// The service's Redis client: a single node or a cluster chosen by the settings, shared
// by every thread (each server has a bounded pool of connections), plus the ring of
// independent servers that keeps the rate limiters' state.
//
//   auto redis = redisdb::NewClient(settings.redis);      // factory.h; throws when the server is not there
//   std::optional<std::string> v = redis->Get("key");    // nullopt: the key is missing
//   auto p = redis->Pipeline(); auto a = p.HGet("h", "f"); p.Exec(); a->Value();
//
// A failed command throws redisdb::Error; an absent key or field is a nullopt, never a
// failure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/redis/commands.h"
#include "lib/redis/pipeline.h"
#include "lib/redis/reply_view.h"
#include "lib/redis/script.h"

namespace redisdb {

class ShardExecutor;

class Client : public Commands<Client, detail::Direct> {
 public:
  enum class Kind { kSingle, kCluster, kRing };

  Client(Kind kind, std::shared_ptr<Executor> executor);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Kind kind() const { return kind_; }

  redisdb::Pipeline Pipeline() { return redisdb::Pipeline(executor_, false); }
  redisdb::Pipeline TxPipeline() { return redisdb::Pipeline(executor_, true); }

  // Runs the script by its digest, sending the source when the server does not know it.
  // An error reply (of the script too) throws.
  Reply Run(const Script& script, const std::vector<std::string>& keys = {},
            const std::vector<std::string>& args = {});

  // Deletes the lock key only while it holds the owner value, in one server step. A key
  // held by someone else or missing is left alone and is no failure.
  void Unlock(std::string key, std::string owner);

  // The commands in one round trip per server, each reply handed to `visit` once, in order,
  // where the connection read it: for long batches of which a few values are wanted. A
  // failed round trip hands an error reply for each of its commands.
  void VisitBatch(const std::vector<Command>& commands, const ReplyVisit& visit) {
    executor_->VisitBatch(commands, visit);
  }

  // Closes every connection; later commands fail. Also done by the destructor.
  void Close();

 private:
  friend class Commands<Client, detail::Direct>;
  template <class T>
  T Issue(Command c, T (*parse)(const Reply&)) {
    return parse(executor_->Execute(c));
  }

  const Kind kind_;
  std::shared_ptr<Executor> executor_;
};

// The ring of the rate limiters: keys spread over the servers by their shard names.
class Ring : public Client {
 public:
  explicit Ring(std::shared_ptr<ShardExecutor> shards);

  std::vector<std::string> ShardNames() const;       // "0", "1", ... by position in Addrs
  const std::string& ShardOf(std::string_view key) const;

 private:
  std::shared_ptr<ShardExecutor> shards_;
};

}  // namespace redisdb
