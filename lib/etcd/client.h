// The etcd client over etcd's v3 JSON gateway, shared by the registry, the remote
// settings and the platform client's discovery. Safe for concurrent use.
//
//   auto [client, close] = etcd::New(settings.app.etcd);     // throws etcd::Error
//   etcd::RangeResult listed = client->Range("/microservices/core/", /*prefix=*/true);
//   auto watch = client->Watch("/microservices/core/", listed.revision + 1,
//                              [](const etcd::WatchUpdate& u) { ... });
//   ...
//   watch->Stop();      // or let the handle go
//   close();            // logs "etcd close error: %s" when closing fails
//
// Discovery lists a prefix, watches from the listed revision + 1 and, when the watch
// reports itself broken, lists and watches again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/config/settings.h"
#include "lib/etcd/error.h"
#include "lib/etcd/gateway.h"

namespace http_client {
class Client;
}

namespace etcd {

// What a watch hands to its callback: the events of one answer, or, once, that the
// stream broke (etcd went away, the revision was compacted, the watch was cancelled).
// After a broken update no more come: the caller lists and watches again.
struct WatchUpdate {
  std::vector<WatchEvent> events;
  int64_t revision = 0;
  bool broken = false;
  std::string reason;  // why it broke
};

// A running watch on a thread of its own. Stop (or the destructor) ends it; the
// callback is not called after Stop returns.
class WatchHandle {
 public:
  virtual ~WatchHandle() = default;
  virtual void Stop() = 0;
};

class Client {
 public:
  // Prefer NewConn: it checks the settings and waits for the first connection.
  explicit Client(const settings::Etcd& settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The first successful request within `timeout` (0: no limit), trying the endpoints in
  // turn; authenticates first when a user name is set. Throws the last failure, or
  // kDeadlineExceeded when the time ran out.
  void Dial(std::chrono::seconds timeout);

  // The key, or every key that begins with it.
  RangeResult Range(const std::string& key, bool prefix = false);
  // Returns the revision of the write.
  int64_t Put(const std::string& key, const std::string& value, int64_t lease = 0);
  // Returns how many keys went.
  int64_t Delete(const std::string& key, bool prefix = false);

  LeaseGrant Grant(int64_t ttl_seconds);
  // One renewal; the seconds left, 0 when the lease no longer exists.
  int64_t KeepAliveOnce(int64_t lease);
  // Throws etcd::Error with code kNotFound for an unknown lease.
  void Revoke(int64_t lease);
  LeaseTimeToLive TimeToLive(int64_t lease);

  // Watches every key that begins with `prefix` from `start_revision` (0: from now).
  std::unique_ptr<WatchHandle> Watch(const std::string& prefix, int64_t start_revision,
                                     std::function<void(const WatchUpdate&)> on_update);

  // The endpoints in use ("http://host:port").
  std::vector<std::string> Endpoints() const;
  // Replaces the endpoints with the members' client URLs (the refresh the settings'
  // AutoSyncInterval runs in the background).
  void SyncMembers();

  // Ends the member refresh. Watches end with their handles.
  void Close();

  // A bound on each unary request.
  static constexpr std::chrono::seconds kRequestTimeout{10};

 private:
  // POSTs to every endpoint in turn until one answers; re-authenticates once when etcd
  // says the token is no longer valid. Answers the body of a 2xx answer; throws the
  // refusal otherwise.
  std::string Call(const std::string& path, const std::string& body);
  std::string CallOnce(const std::string& path, const std::string& body, const std::string& token);
  void Authenticate();
  std::string Token() const;
  void AutoSyncLoop(std::chrono::nanoseconds every);

  settings::Etcd settings_;
  std::shared_ptr<http_client::Client> http_;
  mutable std::mutex mutex_;
  std::vector<std::string> endpoints_;
  size_t next_endpoint_ = 0;
  std::string token_;
  std::condition_variable closed_cv_;
  bool closed_ = false;
  std::thread sync_thread_;
};

// With no endpoints fails with kNoEndpoints; otherwise makes the client and dials it,
// bounded by DialTimeout seconds (0 waits without limit).
std::shared_ptr<Client> NewConn(const settings::Etcd& settings);

struct Opened {
  std::shared_ptr<Client> client;
  std::function<void()> cleanup;  // closes the client; logs "etcd close error: %s"
};
Opened New(const settings::Etcd& settings);

// "host:port" or a URL to the URL form the client speaks to.
std::string NormalizeEndpoint(const std::string& endpoint);

}  // namespace etcd
