// Process caches that change notices keep true on every instance. A writer of a cached kind
// (models, settings, users, ...) announces each change as (project, kind, id) on
// kChangeNoticesChannel after it committed; every instance drops the entry the notice
// names and reads it again on its next use. While the subscription that carries the
// notices is not current (at start, after a loss, during a reconnect, with notices not yet
// handed over) every read goes to the store and nothing is kept, so no instance answers
// from an entry older than a change it could have heard of. A read that raced a notice is
// not kept either.
//
//   auto notices = std::make_shared<ChangeNotices>([feed] { return feed->current(); });
//   // the feed hands kChangeNoticesChannel's messages to notices->Heard, its confirmations
//   // and losses to notices->ForgetAll
//   auto model = notices->Get<json::object>(project, "model", id, "", [&] { return Read(id); });
//   ...
//   AnnounceChange(redis, notices.get(), project, "model", id);  // after the commit
//
// Entries are bounded per project (beyond the bound the project's entries are dropped)
// and live a minute at most, so a writer that announces nothing is seen within it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/context/context.h"
#include "lib/util/time_value.h"

namespace redisdb {
class Client;
}

namespace cache {

inline constexpr std::string_view kChangeNoticesChannel = "changeNotices";

// The kinds the record writes read from these caches.
inline constexpr std::string_view kModelKind = "model";
inline constexpr std::string_view kSettingKind = "setting";
inline constexpr std::string_view kUserKind = "user";

class ChangeNotices {
 public:
  // `current`: whether the subscription is current, asked before every answer from memory.
  explicit ChangeNotices(std::function<bool()> current, size_t per_project = 1024,
                         util::timex::Clock clock = util::timex::SystemNow,
                         std::chrono::nanoseconds lifetime = std::chrono::seconds(60));

  // The kept value of (project, kind, id) in the reader's `form` (a projection, say), or
  // what `load` reads, kept when the subscription was current throughout and nothing was
  // forgotten meanwhile. What `load` throws passes through and nothing is kept.
  template <class V, class Load>
  std::shared_ptr<const V> Get(std::string_view project, std::string_view kind, std::string_view id,
                               std::string_view form, Load&& load) {
    return std::static_pointer_cast<const V>(GetErased(
        project, EntryKey(kind, id, form),
        [&]() -> std::shared_ptr<const void> { return std::make_shared<const V>(load()); }));
  }

  // Drops the entries of one id in every form; an empty `id` drops every entry of the kind
  // in the project, an empty `kind` every entry of the project.
  void Forget(std::string_view project, std::string_view kind, std::string_view id);
  void ForgetAll();
  // A notice as the channel carries it: {"project":..,"kind":..,"id":..}. One that names
  // no project clearly could be anyone's: everything is dropped.
  void Heard(std::string_view payload);

  // A cache that keeps entries of its own is told each notice heard, and everything (an
  // empty project) whenever all is forgotten; called on the thread that hands them over.
  using Follower = std::function<void(std::string_view project, std::string_view kind, std::string_view id)>;
  void Follow(Follower follower);

  bool current() const { return current_(); }
  size_t size() const;
  // The notices handed over so far.
  uint64_t heard() const { return heard_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::shared_ptr<const void> value;
    util::timex::Instant expires;
  };
  using Entries = std::unordered_map<std::string, Entry>;  // EntryKey -> entry

  // kind '\0' id '\0' form
  static std::string EntryKey(std::string_view kind, std::string_view id, std::string_view form);
  std::shared_ptr<const void> GetErased(std::string_view project, const std::string& key,
                                        const std::function<std::shared_ptr<const void>()>& load);

  const std::function<bool()> current_;
  const size_t per_project_;
  const util::timex::Clock clock_;
  const std::chrono::nanoseconds lifetime_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entries> projects_;
  // Moves on with every forgetting (under the lock): a read that raced one is not kept.
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> heard_{0};
  std::mutex followers_mu_;
  std::vector<Follower> followers_;

  void Tell(std::string_view project, std::string_view kind, std::string_view id);
};

// The notice's text on the channel.
std::string NoticeText(std::string_view project, std::string_view kind, std::string_view id);

struct Notice {
  std::string project, kind, id;
};
// The change a notice names; nullopt when it names no project clearly.
std::optional<Notice> ParseNotice(std::string_view payload);

// Announces a committed change: dropped here at once (`local` may be null), then published
// for every instance. A failed publish is logged: the other instances see the change when
// their entry ends or their subscription is confirmed anew.
void AnnounceChange(redisdb::Client* redis, ChangeNotices* local, std::string_view project, std::string_view kind,
                    std::string_view id);

// What a store keeps to announce its own writes after they committed (either may be null:
// a start order without Redis announces to this instance alone, or to nobody).
struct ChangeAnnouncer {
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<ChangeNotices> local;

  void operator()(std::string_view project, std::string_view kind, std::string_view id) const {
    AnnounceChange(redis.get(), local.get(), project, kind, id);
  }
};

}  // namespace cache
