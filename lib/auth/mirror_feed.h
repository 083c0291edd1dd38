// The subscription behind the mirrors of Redis state held in memory (the revocation set,
// the session marks): one connection carrying each mirror's channel. A mirror answers from
// memory only while the feed is current, that is live and with everything the server sent
// handed over; otherwise it asks Redis.
//
//   auto feed = std::make_shared<MirrorFeed>(address, options);
//   feed->Listen("channel", {.subscribed = ..., .message = ..., .lost = ...});  // each mirror
//   feed->Start();
//
// Whether the feed is current costs a system call (a look at the socket). A token check
// asks every mirror once; it opens a `Check` for the length of its questions, and the feed
// is looked at once for all of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redis/address.h"
#include "lib/redis/connection.h"
#include "lib/redis/subscriber.h"

namespace auth {

class MirrorFeed {
 public:
  // A mirror's share of the subscription; each runs on the feed's thread.
  struct Listener {
    std::function<void()> subscribed;  // every channel confirmed: load or forget what was held
    std::function<void(std::string_view payload)> message;
    std::function<void()> lost;
  };

  MirrorFeed(redisdb::Address address, redisdb::NodeOptions options);
  ~MirrorFeed();
  MirrorFeed(const MirrorFeed&) = delete;
  MirrorFeed& operator=(const MirrorFeed&) = delete;

  // Before Start only.
  void Listen(std::string channel, Listener listener);
  // Subscribes to every channel listened to; once.
  void Start();
  // Ends the subscription and joins its thread (at shutdown, before the Redis client
  // closes); from then on the mirrors ask Redis. No listener runs after it returns.
  void Stop();

  // Whether the subscription is confirmed live.
  bool live() const;
  // Live, with all it received handed over: a check now may be answered from memory.
  // Within a `Check` of this feed on the calling thread, the answer of its first look.
  bool current() const;

  // One token check's questions to the mirrors of a feed, answered as of one moment: the
  // first look at the feed. A message handed over after that moment only makes the
  // mirrors newer, so a later question is answered no older than the moment. Scoped to the
  // thread that opens it; checks may nest.
  class Check {
   public:
    explicit Check(const MirrorFeed& feed);
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

   private:
    friend class MirrorFeed;
    const MirrorFeed* feed_;
    int looked_ = -1;  // -1: not yet; else the answer
    Check* outer_;
  };

 private:
  bool LookNow() const;

  const redisdb::Address address_;
  const redisdb::NodeOptions options_;
  std::vector<std::pair<std::string, Listener>> listeners_;
  std::mutex starting_;  // Start against Stop; a check reads `started_` alone
  std::unique_ptr<redisdb::Subscriber> subscriber_;
  std::atomic<const redisdb::Subscriber*> started_{nullptr};
};

}  // namespace auth
