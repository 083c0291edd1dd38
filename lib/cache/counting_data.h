// A data acquisition for the cache tests: answers the documents the test puts in, counts
// every read, fails on demand and can hold reads at a gate until the test opens it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/acquisition/client.h"
#include "lib/errors/response_error.h"

namespace cache::testing {

// The three supported reads each count the call, build a document key and hand it to Answer, which
// waits at the gate, then fails or looks the key up. Counting comes first, so held and failed
// reads are included. The remaining operations throw, which makes an unexpected call from a cache
// visible in the test.
class CountingData : public acquisition::DataAquisitionClient {
 public:
  // Documents by "kind/id" for Get ("table", "user", ...), "data/{table}/{id}" for
  // GetData and "query/{kind}" for Query (the list or document answered).
  void Put(const std::string& key, json::value doc) {
    std::lock_guard lock(mu_);
    // A second Put under the same key replaces the document for reads that look it up afterwards.
    docs_[key] = std::move(doc);
  }
  // A non-empty text makes every following answer throw until an empty text is set. Reads already
  // held at the gate fail too, because the text is checked after the wait.
  void FailWith(std::string text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }

  // Reads wait at the gate while it is closed; `waiting` counts the reads held there.
  void CloseGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    // Held reads and WaitForHeld sleep on the same condition variable, so all are woken and each
    // checks its own condition.
    cv_.notify_all();
  }
  // Lets one held read through.
  void PassOne() {
    {
      std::lock_guard lock(mu_);
      // Passes add up and stay until used. One given while no read is held lets the next read
      // through a closed gate without a wait.
      ++passes_;
    }
    cv_.notify_all();
  }
  // Returns false when fewer than count reads are held after 30 seconds. The number is of reads
  // held now, not of reads ever held: with two held and one let through, a wait for 2 needs
  // another read to arrive.
  bool WaitForHeld(int count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ >= count; });
  }

  std::atomic<int> gets{0}, get_datas{0}, queries{0};
  // The last query option asked, by kind.
  std::map<std::string, json::value> last_query;

  std::string Get(const ctx::Context&, std::string_view kind, std::string_view, std::string_view id,
                  acquisition::Result result) override {
    ++gets;
    return Answer(std::string(kind) + "/" + std::string(id), result);
  }
  std::string GetData(const ctx::Context&, std::string_view, std::string_view table, std::string_view id,
                      acquisition::Result result) override {
    ++get_datas;
    return Answer("data/" + std::string(table) + "/" + std::string(id), result);
  }
  int64_t Query(const ctx::Context&, std::string_view kind, std::string_view, const json::value& query,
                acquisition::Result result) override {
    ++queries;
    {
      // The lock must end with this block: Answer takes the same mutex, which is not recursive.
      std::lock_guard lock(mu_);
      // Recorded before Answer, so a query that is held or fails still leaves its option here.
      // Tests read the map without the mutex, so look at it once the queries have returned.
      last_query[std::string(kind)] = query;
    }
    std::string key = "query/" + std::string(kind);
    if (const json::value* filter = query.as_object().if_contains("filter")) {
      // Each filter member lengthens the key with its JSON value, quotes included: kind "flow"
      // with the filter {"type":"none"} gives query/flow/type="none". A Put must spell the key the
      // same way and follow the filter's member order.
      for (const auto& [k, v] : filter->as_object()) key += "/" + std::string(k) + "=" + json::Marshal(v);
    }
    Answer(key, result);
    // Always 0, whatever the answered list holds; the documents travel only through result.
    return 0;
  }

  void BatchCommand(const ctx::Context&, std::string_view, const json::value&, acquisition::Result) override {
    Unused();
  }
  void ChangeCommand(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                     acquisition::Result) override {
    Unused();
  }
  std::optional<acquisition::ProxyResult> DataSourceProxy(const ctx::Context&, std::string_view, std::string_view,
                                                          const json::object&) override {
    Unused();
  }
  void Delete(const ctx::Context&, std::string_view, std::string_view, std::string_view, acquisition::Result) override {
    Unused();
  }
  void DeleteData(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                  acquisition::Result) override {
    Unused();
  }
  void DeleteManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                      acquisition::Result) override {
    Unused();
  }
  void GetPermissionFilter(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                           acquisition::Result) override {
    Unused();
  }
  std::string GetWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view,
                      acquisition::Result) override {
    Unused();
  }
  void Post(const ctx::Context&, std::string_view, std::string_view, const json::value&, acquisition::Result) override {
    Unused();
  }
  void PostData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                acquisition::Result) override {
    Unused();
  }
  void QueryData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                 acquisition::Result) override {
    Unused();
  }
  int64_t QueryWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value&,
                    acquisition::Result) override {
    Unused();
  }
  void Replace(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value&,
               acquisition::Result) override {
    Unused();
  }
  void ReplaceData(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value&,
                   acquisition::Result) override {
    Unused();
  }
  void SaveManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                    acquisition::Result) override {
    Unused();
  }
  void Update(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value&,
              acquisition::Result) override {
    Unused();
  }
  void UpdateData(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value&,
                  acquisition::Result) override {
    Unused();
  }
  void UpdateManyData(const ctx::Context&, std::string_view, std::string_view, const json::value&, const json::value&,
                      acquisition::Result) override {
    Unused();
  }

 private:
  // Being noreturn lets the overrides that must answer a value consist of this call alone.
  [[noreturn]] static void Unused() { throw std::logic_error("the caches do not call this operation"); }

  // The order is gate, failure, lookup. A test can therefore hold a read, change the documents or
  // the failure text, and have the released read see the change.
  std::string Answer(const std::string& key, acquisition::Result result) {
    std::unique_lock lock(mu_);
    if (!gate_open_) {
      ++held_;
      // Wakes WaitForHeld, which may be waiting for this very read.
      cv_.notify_all();
      // The wait gives up the mutex, so other reads can arrive and the test can open the gate.
      cv_.wait(lock, [&] { return gate_open_ || passes_ > 0; });
      // A pass is used up only while the gate is closed. With two reads held and one pass, the
      // first to wake takes it down to 0 and the other sleeps on.
      if (!gate_open_) --passes_;
      --held_;
    }
    if (!failure_.empty()) {
      throw errors::WrapResponseWithField(std::make_exception_ptr(std::runtime_error(failure_)), 400, "",
                                          acquisition::kResponseCodeWrapped, nullptr, "");
    }
    auto it = docs_.find(key);
    // An unknown key is answered as the empty object, not as an error, so the text becomes "{}".
    json::value doc = it != docs_.end() ? it->second : json::value(json::object());
    std::string answer = json::Marshal(doc);
    acquisition::DecodeInto(answer, result);
    // The text returned and the value decoded into result come from the same bytes, so a caller
    // may use either.
    return answer;
  }

  // Guards the documents, the failure text, the gate state and the writes to last_query; the
  // counters are atomic and need no lock.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json::value> docs_;
  std::string failure_;
  bool gate_open_ = true;
  int passes_ = 0;
  int held_ = 0;
};

}  // namespace cache::testing
