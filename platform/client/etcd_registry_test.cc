/*
 * Tests the decoding of one registry entry and the resolver's cycle of list, watch and list again.
 * ScriptedStore plays etcd with a revision counter and a queue of changes, and Seen records the
 * lists the resolver hands over. The resolver works on its own thread, so the test waits for a
 * state before checking it or making the next change.
 */
#include "platform/client/etcd_registry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform::client {
namespace {

TEST(DecodeInstance, ReadsTheRegisteredDocument) {
  // The numeric "n" is there to be dropped: the metadata is expected to hold the zone alone.
  std::optional<Instance> got = DecodeInstance(
      R"({"id":"u1","name":"core","version":"","metadata":{"zone":"a","n":1},"endpoints":["http://h:1","grpc://h:2"]})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "u1");
  EXPECT_EQ(got->name, "core");
  EXPECT_EQ(got->metadata, (std::map<std::string, std::string>{{"zone", "a"}}));
  EXPECT_EQ(got->endpoints, (std::vector<std::string>{"http://h:1", "grpc://h:2"}));
  // An array and a bare text are valid JSON but not objects, so they are refused like the
  // unreadable texts.
  for (const char* bad : {"", "not json", "[1]", "\"text\""}) EXPECT_FALSE(DecodeInstance(bad)) << bad;
}

// An etcd stand-in whose watch delivers queued changes and can be made to break, for the
// one path a real server does not show on demand: listing again after a broken watch.
class ScriptedStore final : public RegistryStore {
 public:
  Listing List(const std::string& prefix, std::chrono::seconds) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++lists_;
    Listing listing;
    for (const auto& [key, value] : keys_) {
      if (key.rfind(prefix, 0) == 0) listing.entries.emplace_back(key, value);
    }
    listing.revision = revision_;
    return listing;
  }
  void Watch(const std::string&, int64_t from_revision, const OnChange& on_change,
             const std::function<bool()>& stopped) override {
    std::unique_lock<std::mutex> lock(mu_);
    watched_from_.push_back(from_revision);
    cv_.notify_all();
    while (!stopped()) {
      // The 20 ms limit makes the loop look at stopped() again even when no one notifies, because
      // the resolver's Close does not signal this condition variable.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
      if (broken_) {
        // Reset before throwing, so one Break ends one watch and the next can run.
        broken_ = false;
        throw std::runtime_error("watch broken");
      }
      while (!changes_.empty()) {
        Change change = changes_.front();
        changes_.pop_front();
        // The callback runs without the lock, so the test's thread can queue further changes
        // meanwhile.
        lock.unlock();
        bool go_on = on_change(change);
        lock.lock();
        if (!go_on) return;
      }
    }
  }

  // The key is stored and the revision raised in either case. With `tell` false the change is not
  // queued for the watch, so just a later list can show it.
  void Put(const std::string& key, const std::string& value, bool tell) {
    std::lock_guard<std::mutex> lock(mu_);
    keys_[key] = value;
    ++revision_;
    if (tell) changes_.push_back({key, value});
    cv_.notify_all();
  }
  void Break() {
    std::lock_guard<std::mutex> lock(mu_);
    broken_ = true;
    cv_.notify_all();
  }
  // Gives up silently after 30 seconds; the check that follows in the test then reports the
  // failure.
  void WaitForWatches(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return watched_from_.size() >= n; });
  }
  std::vector<int64_t> watched_from() {
    std::lock_guard<std::mutex> lock(mu_);
    return watched_from_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> keys_;
  std::deque<Change> changes_;
  int64_t revision_ = 10;
  bool broken_ = false;
  int lists_ = 0;
  std::vector<int64_t> watched_from_;
};

std::string Entry(const std::string& id) {
  // The id is put into the JSON unescaped, so it must hold no quotes or backslashes.
  return R"({"id":")" + id + R"(","name":"core","endpoints":["grpc://127.0.0.1:1"]})";
}

// The lists the resolver handed over, as instance ids.
class Seen {
 public:
  InstancesChanged Callback() {
    return [this](const std::vector<Instance>& list) {
      std::lock_guard<std::mutex> lock(mu_);
      std::vector<std::string> ids;
      for (const Instance& i : list) ids.push_back(i.id);
      // Keeps the latest list only, so a list soon replaced by another may go unseen by WaitFor.
      last_ = ids;
      cv_.notify_all();
    };
  }
  bool WaitFor(const std::vector<std::string>& ids) {
    std::unique_lock<std::mutex> lock(mu_);
    // The ids must match in order as well; the resolver hands them over sorted by key.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return last_ == ids; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> last_;
};

TEST(EtcdRegistry, WatchesFromTheListedRevisionAndListsAgainWhenTheWatchBreaks) {
  ScriptedStore store;
  store.Put("/microservices/core/a", Entry("a"), false);
  store.Put("/microservices/corex/z", Entry("z"), false);  // another service sharing the start of the name
  EtcdRegistry registry(store, std::chrono::milliseconds(10));
  Seen seen;
  std::unique_ptr<Resolver> resolver = registry.Resolve("core", std::chrono::seconds(5), seen.Callback());
  EXPECT_TRUE(seen.WaitFor({"a"}));
  // The watch begins on the resolver's thread, possibly after the first list was seen, so its
  // revision can be read only after this wait.
  store.WaitForWatches(1);
  // The counter starts at 10 and two puts make it 12, so the watch starts at 13.
  EXPECT_EQ(store.watched_from(), std::vector<int64_t>{13});

  store.Put("/microservices/core/b", Entry("b"), true);
  EXPECT_TRUE(seen.WaitFor({"a", "b"}));

  // A change the broken watch never delivered is found by the next list.
  store.Put("/microservices/core/c", Entry("c"), false);
  // The put of "b" made the revision 13 and the untold "c" made it 14, which is what the list
  // after this break answers.
  store.Break();
  EXPECT_TRUE(seen.WaitFor({"a", "b", "c"}));
  store.WaitForWatches(2);
  EXPECT_EQ(store.watched_from().back(), 15);  // listed at revision 14
  // Ends the resolver's thread while the store and `seen`, which it uses, still exist.
  resolver->Close();
}

}  // namespace
}  // namespace platform::client
