// What the realtime push reads from outside: a session's subscription document (from the
// URL or the first frame) for each type, a lock session's requests, and the broker bodies
// of each topic. The first line names what the rest is: a session type ("data",
// "tabledata", ...), "lock" (the first request, then one frame per line) or
// "topic:<name>" with the topic's parts on the second line, separated by "/", or "heard"
// with a payload another instance published over Redis. Nothing may
// escape but the session's own refusal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/realtime/flush/leases.h"
#include "core/realtime/flush/pending.h"
#include "core/realtime/locks/doc_store.h"
#include "core/realtime/hub/hub.h"
#include "core/realtime/locks/locks.h"
#include "core/realtime/logic.h"
#include "core/realtime/sessions/lock_session.h"
#include "core/realtime/sessions/session.h"
#include "core/realtime/topics/topics.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/http/request.h"

namespace {

class Channel : public http::PushChannel {
 public:
  bool Send(Text) override { return !closed_; }
  void Close(uint16_t, std::string_view) override { closed_ = true; }
  void SetQueueLimit(size_t) override {}
  void OnMessage(std::function<void(std::string_view)> h) override { on_message = std::move(h); }
  void OnClose(std::function<void()> h) override { on_close = std::move(h); }
  const http::Request& request() const override { return request_; }
  bool closed() const override { return closed_; }
  std::function<void(std::string_view)> on_message;
  std::function<void()> on_close;

 private:
  bool closed_ = false;
  http::Request request_;
};

// Every point has a definition that shows it in its record; model m1 has a few columns.
class Definitions : public realtime::TagDefinitions, public realtime::RecordColumns {
 public:
  cache::Document Find(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                       std::string_view tag) override {
    if (tag.empty()) throw std::runtime_error("no tag");
    return std::make_shared<const json::object>(json::object{
        {"fixed", tag.size() % 4}, {"showInTableSetting", json::object{{"showInTable", true}, {"freshInterval", 2}}}});
  }
  std::optional<std::unordered_set<std::string>> Of(const ctx::Context&, const std::string&,
                                                    const std::string& table) override {
    if (table != "m1") return std::nullopt;
    return std::unordered_set<std::string>{"id", "a", "connectTime"};
  }
};

std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const size_t at = s.find('/');
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string kind(fuzz::NextLine(input));
  realtime::sessions::Caller caller;
  caller.project = "P";
  caller.request_id = "r";
  caller.user_id = "u";
  caller.admin = kind.size() % 2 == 0;
  caller.permissions = {{"m1", json::array{"1", 2}, false}};
  const auto defs = std::make_shared<Definitions>();

  if (kind.rfind("topic:", 0) == 0) {
    auto hub = std::make_shared<realtime::hub::Hub>(1, 16);
    realtime::topics::Deps d;
    d.hub = hub;
    d.pending = std::make_shared<realtime::flush::Pending>();
    d.tags = defs;
    d.columns = defs;
    d.now_ms = [] { return int64_t{1'700'000'000'000}; };
    const realtime::topics::Topics topics(std::move(d));
    const auto parts = Split(fuzz::NextLine(input));
    const std::string body(input);
    const std::string topic = kind.substr(6);
    using T = realtime::topics::Topics;
    static const std::vector<std::pair<std::string, void (T::*)(const realtime::topics::Parts&, const std::string&) const>>
        handlers = {{"data", &T::Data},       {"warning", &T::Warning},         {"logs", &T::Logs},
                    {"tabledata", &T::TableData}, {"systemvariable", &T::SystemVariable}, {"message", &T::Message},
                    {"historycomputed", &T::HistoryComputed}, {"report", &T::Report}};
    for (const auto& [name, handle] : handlers) {
      if (name == topic) (topics.*handle)(parts, body);
    }
    hub->Stop();
    return 0;
  }

  // What another instance publishes: a document's lock state, or the values its flush wrote.
  if (kind == "heard") {
    const std::string payload(input);
    if (const auto heard = realtime::locks::DocStore::Decode(payload)) {
      std::shared_ptr<realtime::locks::DocLocks> locks = std::make_shared<realtime::locks::DocLocks>(nullptr);
      locks->Heard(payload);
    }
    realtime::flush::LeasedTurns::Heard(payload, "this instance");
    return 0;
  }

  if (kind == "lock") {
    // No store: every step fails, and the session answers its error frame.
    auto locks = std::make_shared<realtime::locks::DocLocks>(nullptr);
    auto ch = std::make_shared<Channel>();
    realtime::sessions::OpenLockSession(ch, caller, std::string(fuzz::NextLine(input)), locks);
    while (!input.empty() && ch->on_message && !ch->closed()) {
      const std::string frame(fuzz::NextLine(input));
      auto handler = ch->on_message;
      handler(frame);
    }
    if (ch->on_close) ch->on_close();
    return 0;
  }

  auto ch = std::make_shared<Channel>();
  realtime::sessions::Made made = realtime::sessions::MakeSession(kind, std::string(input), caller, ch, {defs});
  fuzz::Check(made.session != nullptr || !made.error_name.empty(), "a refused document names its frame",
              std::string(input));
  if (made.session) {
    for (const char* event : {R"({"tableId":"m1","uid":"1","id":"1","level":"a","type":"t","fields":{"x":1.25}})",
                              R"({"tableId":"m1","tableDataId":"2","id":"2","fields":{"y":true},"time":0})"}) {
      made.session->Offer(std::make_shared<const realtime::hub::Event>(json::Parse(event).as_object(), true));
    }
  }
  return 0;
}
