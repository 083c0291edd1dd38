/*
 * Carries the channels of several mirrors on one Redis subscription and tells whether it is up to
 * date. Listeners are registered first; Start then builds the subscriber and publishes it through
 * started_, which live() and LookNow() read without a lock. Open checks form a chain per thread,
 * where current() finds the answer already taken for its feed.
 */
#include "lib/auth/mirror_feed.h"

#include <utility>

namespace auth {

namespace mirror_feed_detail {

// The innermost check open on this thread.
thread_local MirrorFeed::Check* open_check = nullptr;

}  // namespace mirror_feed_detail

using namespace mirror_feed_detail;

MirrorFeed::MirrorFeed(redisdb::Address address, redisdb::NodeOptions options)
    : address_(std::move(address)), options_(std::move(options)) {}

MirrorFeed::~MirrorFeed() { Stop(); }

// The feed's thread walks listeners_ without a lock, so adding one after Start would race with it.
void MirrorFeed::Listen(std::string channel, Listener listener) {
  listeners_.emplace_back(std::move(channel), std::move(listener));
}

void MirrorFeed::Start() {
  std::lock_guard lock(starting_);
  // subscriber_ stays set after Stop, so a stopped feed cannot be started again.
  if (subscriber_) return;
  std::vector<std::string> channels;
  for (const auto& [channel, _] : listeners_) channels.push_back(channel);
  subscriber_ = std::make_unique<redisdb::Subscriber>(
      address_, options_, std::move(channels),
      redisdb::Subscriber::Callbacks{
          // A listener that throws leaves the subscription unconfirmed: the next connection
          // tries every listener again.
          .subscribed =
              [this] {
                for (const auto& [_, l] : listeners_) {
                  if (l.subscribed) l.subscribed();
                }
              },
          .message =
              [this](std::string_view channel, std::string_view payload) {
                for (const auto& [c, l] : listeners_) {
                  if (c == channel && l.message) l.message(payload);
                }
              },
          .lost =
              [this] {
                for (const auto& [_, l] : listeners_) {
                  if (l.lost) l.lost();
                }
              },
      });
  // Release order lets a thread that reads the pointer see a fully built subscriber; until then
  // current() is false.
  started_.store(subscriber_.get(), std::memory_order_release);
}

void MirrorFeed::Stop() {
  std::lock_guard lock(starting_);
  // Stopped but not destroyed, since concurrent checks may still read it through started_.
  if (subscriber_) subscriber_->Stop();
}

bool MirrorFeed::live() const {
  const redisdb::Subscriber* s = started_.load(std::memory_order_acquire);
  return s != nullptr && s->live();
}

bool MirrorFeed::LookNow() const {
  const redisdb::Subscriber* s = started_.load(std::memory_order_acquire);
  return s != nullptr && s->live() && s->caught_up();
}

bool MirrorFeed::current() const {
  for (Check* c = open_check; c != nullptr; c = c->outer_) {
    if (c->feed_ != this) continue;
    // A negative answer is remembered too, as 0, so later questions in this check do not look
    // again.
    if (c->looked_ < 0) c->looked_ = LookNow() ? 1 : 0;
    return c->looked_ == 1;
  }
  return LookNow();
}

// Checks must close in reverse order on the thread that opened them, because closing restores
// outer_ as the head.
MirrorFeed::Check::Check(const MirrorFeed& feed) : feed_(&feed), outer_(open_check) { open_check = this; }

MirrorFeed::Check::~Check() { open_check = outer_; }

}  // namespace auth
