// Connections to one Redis server and the bounded pool that shares them between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/dial/gate.h"
#include "lib/redis/address.h"
#include "lib/redis/reply.h"
#include "lib/redis/reply_view.h"

struct redisContext;

namespace redisdb {

using Args = std::vector<std::string>;

struct NodeOptions {
  std::string password;  // sent with AUTH on every new connection; empty for none
  int64_t db = 0;        // selected on every new connection when not 0
  size_t pool_size = 0;  // most connections kept open; 0 picks a default by the CPU count
  std::chrono::milliseconds timeout{10000};  // connect, read and write, each
  dial::GateOptions redial{};                // the pauses between dials while the server is away
  uint16_t source_port{0};                   // the local port of new connections; 0: the kernel's choice
};

// One connection; not thread-safe (the pool hands it to one thread at a time).
class Connection {
 public:
  // Connects, authenticates and selects the database; throws Error on failure.
  static std::unique_ptr<Connection> Open(const Address& address, const NodeOptions& options);
  ~Connection();

  // Writes every command in one go and reads one reply per command. Error replies come
  // back as replies; a failure of the connection throws Error and breaks it. The commands
  // are pointed at, not copied: a pipeline's stay where its queue holds them.
  std::vector<Reply> RoundTrip(const std::vector<const Args*>& commands);
  // The same round trip with each reply handed to `visit` where hiredis read it, in order,
  // once every reply has arrived (a failure part-way hands over none).
  void RoundTrip(const std::vector<const Args*>& commands, const ReplyVisit& visit);

  bool broken() const { return broken_; }
  // The connection was closed by the server before it answered (not a time-out), so a
  // command sent on it was never run and may be sent again on a fresh one.
  bool closed_by_server() const { return closed_by_server_; }

 private:
  explicit Connection(redisContext* context) : context_(context) {}
  [[noreturn]] void Fail(const std::string& what);
  void Flush();
  // Sends the commands and reads their replies into `read` (hiredis's, the caller frees
  // them).
  void Exchange(const std::vector<const Args*>& commands, std::vector<void*>& read);

  redisContext* context_;
  bool broken_ = false;
  bool closed_by_server_ = false;
};

// The connections to one server: at most pool_size open, idle ones reused. Thread-safe.
// While the server is away (a dial failed) calls fail at once with the last dial's error,
// and one dial at a time goes out after each pause (dial::Gate).
class NodePool {
 public:
  NodePool(Address address, NodeOptions options);
  ~NodePool();

  // Runs the commands in one round trip on a pooled connection. A connection the server
  // closed while it sat idle is replaced once, transparently.
  std::vector<Reply> RoundTrip(const std::vector<const Args*>& commands);
  std::vector<Reply> RoundTrip(const std::vector<Args>& commands);
  Reply RoundTrip(const Args& command);
  // The round trip with each reply visited where the connection read it (Connection).
  void RoundTrip(const std::vector<const Args*>& commands, const ReplyVisit& visit);

  // Closes the idle connections; later calls fail, connections in use close when returned.
  void Close();

  const Address& address() const { return address_; }
  // Dials made so far, refused ones included.
  uint64_t dials() const { return gate_.dials(); }

 private:
  struct Lease {
    std::unique_ptr<Connection> connection;
    bool reused = false;
  };
  Lease Acquire();
  // Runs `use` on a pooled connection, again on the next one when the server had closed it.
  void Leased(const std::function<void(Connection&)>& use);
  void Release(std::unique_ptr<Connection> connection);

  const Address address_;
  const NodeOptions options_;
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  size_t open_ = 0;
  bool closed_ = false;
  dial::Gate gate_;
};

}  // namespace redisdb
