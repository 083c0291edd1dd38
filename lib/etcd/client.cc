/*
 * Talks to an etcd cluster through its JSON gateway over HTTP. Key, lease and member requests pass
 * through Call, which adds the current token and logs in again when that token is refused;
 * CallOnce beneath it tries the members in turn. A watch reads a stream on its own thread and
 * reports through a callback. mutex_ guards the endpoint list, the preferred index, the token and
 * the closed flag, and is not held during a request. NewConn dials first, so a client it returns
 * has already reached a member.
 */
#include "lib/etcd/client.h"

#include <atomic>
#include <exception>
#include <utility>

#include "lib/http_client/client.h"
#include "lib/log/logger.h"

namespace etcd {

namespace {

using Clock = std::chrono::steady_clock;

// The code alone is not enough: etcd reports an outdated auth revision as an invalid argument, so
// the two texts count whatever code comes with them.
bool TokenRejected(const Error& e) {
  const std::string what = e.what();
  return e.code() == Error::kUnauthenticated || what.find("invalid auth token") != std::string::npos ||
         what.find("auth store is old") != std::string::npos;
}

http_client::Request Post(const std::string& url, const std::string& body, const std::string& token,
                          std::chrono::milliseconds timeout) {
  http_client::Request r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.send_body = true;
  r.timeout = timeout;
  r.headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) r.headers.emplace_back("Authorization", token);
  return r;
}

// The thread started in the constructor reads the stream and makes the on_update_ calls. The HTTP
// client is shared, so it lives at least as long as the watch.
class StreamWatch : public WatchHandle {
 public:
  StreamWatch(std::shared_ptr<http_client::Client> http, http_client::Request request,
              std::function<void(const WatchUpdate&)> on_update)
      : http_(std::move(http)), request_(std::move(request)), on_update_(std::move(on_update)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamWatch() override { Stop(); }

  void Stop() override {
    stop_.Stop();
    // Called from inside on_update_, Stop runs on the watch's own thread, which cannot join
    // itself, so there it only signals. From another thread it returns after Run has finished, and
    // no update follows.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  // Handles one message per line; the line callback returns false when it wants no more. Whatever
  // ends the stream leaves its explanation in reason for the last update.
  void Run() {
    std::string reason = "watch stream ended";
    try {
      http_client::LineSplitter lines([&](std::string_view line) {
        if (line.empty()) return true;
        WatchMessage m = gateway::ReadWatchLine(line);
        if (m.canceled) {
          reason = m.cancel_reason.empty() ? "watch cancelled" : m.cancel_reason;
          // A cancellation without a stated reason but with compact revision 57 reads "watch
          // cancelled (compacted at 57)".
          if (m.compact_revision) reason += " (compacted at " + std::to_string(m.compact_revision) + ")";
          return false;
        }
        // Messages without events, such as the confirmation that the watch was created, are not
        // passed on.
        if (!m.events.empty() && !stop_.Stopped()) on_update_(WatchUpdate{std::move(m.events), m.revision, false, {}});
        return !stop_.Stopped();
      });
      http_client::Response r =
          http_->Stream(request_, [&](std::string_view piece) { return lines.Feed(piece); }, &stop_);
      if (r.status < 200 || r.status > 299) reason = "watch refused: HTTP " + std::to_string(r.status);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    // An end that Stop did not cause is reported as an update with no events and the flag set.
    // This call is outside the try, so on_update_ must not throw here.
    if (!stop_.Stopped()) on_update_(WatchUpdate{{}, 0, true, reason});
  }

  std::shared_ptr<http_client::Client> http_;
  http_client::Request request_;
  std::function<void(const WatchUpdate&)> on_update_;
  http_client::StopSignal stop_;
  std::thread thread_;
};

}  // namespace

std::string NormalizeEndpoint(const std::string& endpoint) {
  std::string url = endpoint.find("://") == std::string::npos ? "http://" + endpoint : endpoint;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Client::Client(const settings::Etcd& settings)
    : settings_(settings), http_(std::make_shared<http_client::Client>()) {
  for (const auto& e : settings.endpoints) endpoints_.push_back(NormalizeEndpoint(e));
  const auto every = settings.auto_sync_interval;
  // Started last because the loop uses the endpoints filled in above; an interval of zero starts
  // no thread.
  if (every.count() > 0) sync_thread_ = std::thread([this, every] { AutoSyncLoop(every); });
}

Client::~Client() { Close(); }

void Client::Close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter about to sleep cannot miss the notification. It wakes
    // AutoSyncLoop and a Dial pausing between attempts.
    closed_ = true;
  }
  closed_cv_.notify_all();
  // Waits for a refresh already under way. A later call, such as the destructor's, finds nothing
  // to join.
  if (sync_thread_.joinable()) sync_thread_.join();
}

std::vector<std::string> Client::Endpoints() const {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

std::string Client::Token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

// Copies the list so the mutex is free while requests run. With three members and start 2 the
// order is 2, 0, 1. Only a transport failure moves on to the next member; any HTTP answer, even a
// refusal, settles the call and makes that member the first choice.
std::string Client::CallOnce(const std::string& path, const std::string& body, const std::string& token) {
  std::vector<std::string> endpoints;
  size_t start;
  {
    std::lock_guard lock(mutex_);
    endpoints = endpoints_;
    start = next_endpoint_;
  }
  if (endpoints.empty()) throw Error(kNoEndpoints);
  std::string last_failure;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const size_t at = (start + i) % endpoints.size();
    http_client::Response r;
    try {
      r = http_->Do(Post(endpoints[at] + path, body, token, kRequestTimeout));
    } catch (const http_client::Error& e) {
      last_failure = e.what();
      continue;  // the next member may answer
    }
    {
      std::lock_guard lock(mutex_);
      next_endpoint_ = at;
    }
    if (r.status >= 200 && r.status <= 299) return std::move(r.body);
    throw gateway::ReadError(r.status, r.body);
  }
  throw Error("etcd: no endpoint answered: " + last_failure);
}

std::string Client::Call(const std::string& path, const std::string& body) {
  try {
    return CallOnce(path, body, Token());
  } catch (const Error& e) {
    if (settings_.username.empty() || !TokenRejected(e)) throw;
  }
  // One new login and one repeat: a second refusal goes to the caller.
  Authenticate();
  return CallOnce(path, body, Token());
}

void Client::Authenticate() {
  // Uses CallOnce with an empty token, because going through Call could make a refused login start
  // another login.
  const std::string answer =
      CallOnce("/v3/auth/authenticate", gateway::AuthenticateBody(settings_.username, settings_.password), "");
  std::string token = gateway::ReadToken(answer);
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void Client::Dial(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    try {
      if (!settings_.username.empty()) Authenticate();
      Call("/v3/maintenance/status", "{}");
      return;
    } catch (const Error& e) {
      // A refusal by a member that answered (a wrong password) does not get better.
      if (std::string(e.what()).rfind("etcd: no endpoint answered", 0) != 0) throw;
    }
    // Checked after an attempt, so at least one is made; a timeout of zero sets no deadline.
    if (timeout.count() > 0 && Clock::now() >= deadline) throw Error(kDeadlineExceeded);
    std::unique_lock lock(mutex_);
    if (closed_cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return closed_; })) {
      throw Error("etcd: client closed");
    }
  }
}

RangeResult Client::Range(const std::string& key, bool prefix) {
  return gateway::ReadRange(Call("/v3/kv/range", gateway::RangeBody(key, prefix)));
}

int64_t Client::Put(const std::string& key, const std::string& value, int64_t lease) {
  return gateway::ReadHeaderRevision(Call("/v3/kv/put", gateway::PutBody(key, value, lease)));
}

int64_t Client::Delete(const std::string& key, bool prefix) {
  return gateway::ReadDeleted(Call("/v3/kv/deleterange", gateway::DeleteBody(key, prefix)));
}

LeaseGrant Client::Grant(int64_t ttl_seconds) {
  return gateway::ReadGrant(Call("/v3/lease/grant", gateway::GrantBody(ttl_seconds)));
}

int64_t Client::KeepAliveOnce(int64_t lease) {
  return gateway::ReadKeepAlive(Call("/v3/lease/keepalive", gateway::LeaseIdBody(lease)));
}

void Client::Revoke(int64_t lease) { Call("/v3/lease/revoke", gateway::LeaseIdBody(lease)); }

LeaseTimeToLive Client::TimeToLive(int64_t lease) {
  return gateway::ReadTimeToLive(Call("/v3/lease/timetolive", gateway::TimeToLiveBody(lease)));
}

std::unique_ptr<WatchHandle> Client::Watch(const std::string& prefix, int64_t start_revision,
                                           std::function<void(const WatchUpdate&)> on_update) {
  std::string endpoint;
  {
    std::lock_guard lock(mutex_);
    if (endpoints_.empty()) throw Error(kNoEndpoints);
    // The index can exceed the list: a CallOnce still using an older, longer copy may store its
    // position after SyncMembers has shortened it.
    endpoint = endpoints_[next_endpoint_ % endpoints_.size()];
  }
  // The token is taken as it is now. A refusal is not retried with a new login but arrives through
  // on_update as the end of the watch.
  http_client::Request request =
      Post(endpoint + "/v3/watch", gateway::WatchBody(prefix, start_revision), Token(), std::chrono::milliseconds(0));
  return std::make_unique<StreamWatch>(http_, std::move(request), std::move(on_update));
}

void Client::SyncMembers() {
  std::vector<std::string> urls = gateway::ReadMemberClientUrls(Call("/v3/cluster/member/list", "{}"));
  if (urls.empty()) return;  // keep what works rather than nothing
  for (auto& u : urls) u = NormalizeEndpoint(u);
  std::lock_guard lock(mutex_);
  endpoints_ = std::move(urls);
  // The old index pointed into the replaced list.
  next_endpoint_ = 0;
}

void Client::AutoSyncLoop(std::chrono::nanoseconds every) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Waits before the first refresh, so the configured endpoints serve for one full interval.
      if (closed_cv_.wait_for(lock, every, [this] { return closed_; })) return;
    }
    try {
      SyncMembers();
    } catch (const std::exception& e) {
      // A failed refresh leaves the current list in place, and the next interval tries again.
      logger::Warnf("etcd member refresh failed: %s", e.what());
    }
  }
}

std::shared_ptr<Client> NewConn(const settings::Etcd& settings) {
  // Checked before the client exists, so no refresh thread is started for nothing.
  if (settings.endpoints.empty()) throw Error(kNoEndpoints);
  auto client = std::make_shared<Client>(settings);
  client->Dial(std::chrono::seconds(settings.dial_timeout));
  return client;
}

Opened New(const settings::Etcd& settings) {
  std::shared_ptr<Client> client = NewConn(settings);
  // The closing function holds its own reference, so the client stays alive until that function is
  // gone, even if the caller drops the other one.
  return {client, [client] {
            try {
              client->Close();
            } catch (const std::exception& e) {
              logger::Errorf("etcd close error: %s", e.what());
            }
          }};
}

}  // namespace etcd
