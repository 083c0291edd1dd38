/*
 * Runs a reconnect loop on the object's own thread: Loop starts one Session after another, and
 * each connects, authenticates, subscribes and then polls in short slices for replies and the stop
 * flag. A Session that returns true is followed by MarkLost and a delay; false ends the thread.
 * The socket, confirmation, last-heard time and busy flag are atomics, so live and caught_up can
 * answer on other threads without a lock.
 */
#include "lib/redis/subscriber.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <memory>

#include "lib/format/sprintf.h"

namespace redisdb {

namespace subscriber_detail {

constexpr std::chrono::milliseconds kPingEvery{1000};
constexpr std::chrono::milliseconds kLiveWindow = 3 * kPingEvery;
constexpr std::chrono::milliseconds kSlice{100};  // how soon a stop is seen
constexpr std::chrono::milliseconds kFirstDelay{100}, kMaxDelay{5000};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ContextFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

timeval Timeval(std::chrono::milliseconds d) {
  // 1500 ms becomes 1 second and 500 * 1000 = 500000 microseconds.
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

// Sends a command and reads its reply on a blocking context; null on failure.
ReplyPtr SendCommand(redisContext* c, const std::vector<std::string>& args) {
  // Lengths go along with the pointers, so an argument may contain zero bytes. The pointers borrow
  // from args, which outlives the call.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  return ReplyPtr(static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lens.data())));
}

// Accepts null, so a caller can test the result of a failed read directly.
bool IsKind(const redisReply* r, std::string_view kind) {
  return r != nullptr && r->type == REDIS_REPLY_ARRAY && r->elements >= 1 &&
         r->element[0]->type == REDIS_REPLY_STRING && std::string_view(r->element[0]->str, r->element[0]->len) == kind;
}

}  // namespace subscriber_detail

using namespace subscriber_detail;

// thread_ is the last member declared, so Loop starts with all the others already built; a member
// it uses must stay above it.
Subscriber::Subscriber(Address address, NodeOptions options, std::vector<std::string> channels, Callbacks callbacks)
    : address_(std::move(address)),
      options_(std::move(options)),
      channels_(std::move(channels)),
      callbacks_(std::move(callbacks)),
      thread_([this] { Loop(); }) {}

Subscriber::~Subscriber() { Stop(); }

void Subscriber::Stop() {
  // Concurrent callers queue here, and a later one finds the thread no longer joinable. A callback
  // must not call Stop, as the thread would then join itself.
  std::lock_guard lock(stopping_);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool Subscriber::caught_up() const {
  const int fd = fd_.load();
  if (fd < 0) return false;
  // The socket first: bytes read off it are marked busy before they leave it.
  pollfd p{fd, POLLIN, 0};
  // A zero timeout only looks. Readable data, a closed peer and a failed poll are all nonzero and
  // count as not caught up.
  if (poll(&p, 1, 0) != 0) return false;
  return !busy_.load();
}

bool Subscriber::live() const {
  // The age is tested here too, so the answer turns false 3000 ms after the last reply even while
  // the thread is held up in a callback.
  return confirmed_.load() && NowMs() - last_heard_ms_.load() < kLiveWindow.count();
}

void Subscriber::MarkLost() {
  // Makes `lost` run once per confirmed connection; failed attempts after it do not report again.
  if (!was_confirmed_) return;
  was_confirmed_ = false;
  if (callbacks_.lost) callbacks_.lost();
}

void Subscriber::Loop() {
  // A write to a connection the server closed must not end the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::chrono::milliseconds delay = kFirstDelay;
  while (!stop_) {
    const int64_t began = NowMs();
    // When the session returns false the thread ends without calling `lost`.
    if (!Session()) return;
    MarkLost();
    // A connection that lived a while starts the delays again.
    if (NowMs() - began > kMaxDelay.count()) delay = kFirstDelay;
    for (auto waited = std::chrono::milliseconds(0); waited < delay && !stop_; waited += kSlice) {
      std::this_thread::sleep_for(kSlice);
    }
    // Successive failures wait 100, 200, 400, 800, 1600, 3200 and then 5000 ms each time.
    delay = std::min(delay * 2, kMaxDelay);
  }
}

bool Subscriber::Session() {
  Context c(redisConnectWithTimeout(address_.host.c_str(), address_.port, Timeval(options_.timeout)));
  // Failures during setup ask for another attempt, unless a stop was requested meanwhile.
  if (!c || c->err != 0) return !stop_;
  redisSetTimeout(c.get(), Timeval(options_.timeout));
  if (!options_.password.empty()) {
    ReplyPtr r = SendCommand(c.get(), {"AUTH", options_.password});
    if (!r || r->type == REDIS_REPLY_ERROR) return !stop_;
  }
  std::vector<std::string> subscribe = {"SUBSCRIBE"};
  subscribe.insert(subscribe.end(), channels_.begin(), channels_.end());
  // This reads only the first confirmation; with three channels the loop below reads the other
  // two.
  ReplyPtr sub = SendCommand(c.get(), subscribe);
  if (!IsKind(sub.get(), "subscribe")) return !stop_;
  // One confirmation per channel, all before any message.
  for (size_t i = 1; i < channels_.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(c.get(), &raw) != REDIS_OK) return !stop_;
    if (!IsKind(ReplyPtr(static_cast<redisReply*>(raw)).get(), "subscribe")) return !stop_;
  }
  // Not live from the moment this connection ends, before its socket is closed.
  struct Ending {
    Subscriber& s;
    // Declared after the context and therefore destroyed before it on every return, so fd_ is -1
    // before the descriptor number can be reused.
    ~Ending() {
      s.confirmed_ = false;
      s.fd_ = -1;
      s.busy_ = false;
    }
  } ending{*this};
  fd_ = c->fd;
  last_heard_ms_ = NowMs();
  try {
    if (callbacks_.subscribed) callbacks_.subscribed();
  } catch (const std::exception&) {
    // was_confirmed_ is still false here, so no `lost` follows a `subscribed` that threw.
    return !stop_;  // not confirmed: the next connection tries again
  }
  confirmed_ = true;
  was_confirmed_ = true;

  int64_t last_ping = NowMs();
  while (!stop_) {
    if (NowMs() - last_heard_ms_.load() >= kLiveWindow.count()) return true;  // silent too long
    if (NowMs() - last_ping >= kPingEvery.count()) {
      // This only queues the PING; the loop below writes until the output buffer is empty. The
      // answer arrives through the reader like any other reply.
      if (redisAppendCommand(c.get(), "PING") != REDIS_OK) return true;
      int done = 0;
      while (!done) {
        if (redisBufferWrite(c.get(), &done) != REDIS_OK) return true;
      }
      last_ping = NowMs();
    }
    pollfd p{c->fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(kSlice.count()));
    if (ready < 0) continue;  // interrupted
    if (ready == 0) continue;
    // Must come before the read: caught_up checks the socket and then this flag, so raising it
    // later would leave a moment when taken bytes show in neither.
    busy_ = true;
    if (redisBufferRead(c.get()) != REDIS_OK) return true;  // closed or failed
    for (;;) {
      void* raw = nullptr;
      // One read may bring several replies, so the reader is drained until it yields null, its
      // sign that no complete reply remains.
      if (redisGetReplyFromReader(c.get(), &raw) != REDIS_OK) return true;
      if (raw == nullptr) {
        busy_ = false;
        break;
      }
      ReplyPtr r(static_cast<redisReply*>(raw));
      // Any reply counts, including the answer to a PING, which keeps a quiet channel live.
      last_heard_ms_ = NowMs();
      if (IsKind(r.get(), "message") && r->elements == 3 && callbacks_.message) {
        try {
          callbacks_.message(std::string_view(r->element[1]->str, r->element[1]->len),
                             std::string_view(r->element[2]->str, r->element[2]->len));
        } catch (const std::exception&) {
          // Leads to `lost`, then a new connection and another `subscribed`.
          return true;  // a message not taken in: start again with a fresh load
        }
      }
    }
  }
  return false;
}

}  // namespace redisdb
