// "systemvariable", "report", "message" and "historycomputed": events of the project
// that need no record permission.
#include <set>
#include <string>

#include "core/realtime/sessions/session.h"

namespace realtime::sessions {
namespace {

// Every value of the registry, unchanged: system variables are publicly readable, report
// notices carry only the report's id.
class ForwardSession final : public Session {
 public:
  using Session::Session;

 private:
  void Handle(const hub::Event& event) override { SendShared(event); }
};

class MessageSession final : public Session {
 public:
  MessageSession(std::shared_ptr<http::PushChannel> ch, Caller caller, std::set<std::string> types, bool all)
      : Session(std::move(ch), std::move(caller)), types_(std::move(types)), all_(all) {}

 private:
  // An event must pass the type filter and name the caller among its receivers; "all" lifts only
  // the first of the two conditions.
  void Handle(const hub::Event& event) override {
    const json::object& msg = event.doc();
    const json::value* type = msg.if_contains("messageType");
    // A missing or non-text type reads as empty text, which passes only with "all" or if the
    // client subscribed to the empty type.
    const std::string t = type && type->is_string() ? std::string(type->as_string()) : std::string();
    if (!all_ && types_.count(t) == 0) return;
    const json::value* users = msg.if_contains("user");
    // Without a receiver list the message is dropped, even for a client that asked for all types.
    if (users == nullptr || !users->is_array()) return;
    for (const auto& u : users->as_array()) {
      const json::value* id = u.is_object() ? u.as_object().if_contains("id") : nullptr;
      // Returning at the first match sends the message once, even if the caller is listed twice.
      // Receivers whose id is not text are passed over.
      if (id && id->is_string() && id->as_string() == caller_.user_id) return SendShared(event);
    }
  }

  std::set<std::string> types_;
  bool all_;
};

class HistoryComputedSession final : public Session {
 public:
  // The awaited keys have the form project id, "|", request id, as MakeHistoryComputedSession
  // builds them.
  HistoryComputedSession(std::shared_ptr<http::PushChannel> ch, Caller caller, std::set<std::string> awaited)
      : Session(std::move(ch), std::move(caller)), awaited_(std::move(awaited)) {}

 private:
  void Handle(const hub::Event& event) override {
    const json::object& msg = event.doc();
    const auto text = [&](const char* k) {
      const json::value* v = msg.if_contains(k);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    // An event with projectid "p1" and requestid "r7" is sent if "p1|r7" is awaited. A missing
    // field counts as empty text, so both sides must join the parts in the same way. The caller's
    // identity plays no part here.
    if (awaited_.count(text("projectid") + "|" + text("requestid")) != 0) SendShared(event);
  }

  std::set<std::string> awaited_;
};

// Fills in the successful result for the builders below. The opening applies the queue limit,
// stores the session in the registry of this kind and then logs the start line.
Made Registered(hub::Kind kind, size_t queue, std::string start, std::shared_ptr<Session> session) {
  Made m;
  m.kind = kind;
  m.queue = queue;
  m.start_line = std::move(start);
  m.session = std::move(session);
  return m;
}

// Absent and null both give empty text; a value of another type throws, and the builder turns that
// into a refusal of the whole document.
std::string TextOf(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) throw std::invalid_argument(std::string("字段 ") + key + " 不是文本");
  return std::string(v->as_string());
}

}  // namespace

Made MakeSystemVariableSession(Caller caller, std::shared_ptr<http::PushChannel> channel) {
  // The queue limit is 50 here, against 2500 for the other three types. There is no document to
  // read, so this builder cannot refuse.
  return Registered(hub::Kind::kSystemVariable, 50, "系统变量订阅处理开始",
                    std::make_shared<ForwardSession>(std::move(channel), std::move(caller)));
}

Made MakeReportSession(Caller caller, std::shared_ptr<http::PushChannel> channel) {
  // The same forwarding session as for system variables; the kind decides which registry, and so
  // which events, feed it.
  return Registered(hub::Kind::kReport, 2500, "报表订阅处理开始",
                    std::make_shared<ForwardSession>(std::move(channel), std::move(caller)));
}

Made MakeMessageSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel) {
  std::set<std::string> types;
  bool all = false;
  try {
    const json::value doc = ReadDocument(document);
    // A null document is accepted but leaves the type set empty and "all" false, so Handle lets no
    // message through.
    if (!doc.is_null()) {
      if (!doc.is_object()) throw std::invalid_argument("订阅参数不是对象");
      const auto& o = doc.as_object();
      // An explicit null counts as absent. Repeated types collapse in the set, while one element
      // that is not text refuses the whole document.
      if (const auto* t = o.if_contains("type"); t && !t->is_null()) {
        if (!t->is_array()) throw std::invalid_argument("字段 type 不是列表");
        for (const auto& e : t->as_array()) {
          if (!e.is_string()) throw std::invalid_argument("字段 type 的元素不是文本");
          types.emplace(e.as_string());
        }
      }
      if (const auto* a = o.if_contains("all"); a && !a->is_null()) {
        if (!a->is_bool()) throw std::invalid_argument("字段 all 不是布尔值");
        all = a->as_bool();
      }
    }
  } catch (const std::exception& e) {
    // Nothing has been built yet at this point, so a refused document leaves no session behind.
    return DocumentRefused(e.what());
  }
  return Registered(hub::Kind::kMessage, 2500, "站内信订阅处理开始",
                    std::make_shared<MessageSession>(std::move(channel), std::move(caller), std::move(types), all));
}

Made MakeHistoryComputedSession(const std::string& document, Caller caller,
                                std::shared_ptr<http::PushChannel> channel) {
  std::set<std::string> awaited;
  try {
    // Each item gives one key: {"projectid":"p1","requestid":"r7"} becomes "p1|r7". A bad field in
    // one item refuses the whole list, and repeated items collapse into one key.
    for (const auto& o : DocumentItems(document)) awaited.insert(TextOf(o, "projectid") + "|" + TextOf(o, "requestid"));
  } catch (const std::exception& e) {
    return DocumentRefused(e.what());
  }
  return Registered(hub::Kind::kHistoryComputed, 2500, "历史计算进度订阅处理开始",
                    std::make_shared<HistoryComputedSession>(std::move(channel), std::move(caller), std::move(awaited)));
}

}  // namespace realtime::sessions
