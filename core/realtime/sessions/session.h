// A subscription session: the caller as the opening found it, the channel its frames go
// out on, and what the session's type does with each value of its registry. Sessions are
// made by type from the subscription document (MakeSession); a document that does not
// pass gives the error frame that ends the session instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permission/face/node_filters.h"
#include "core/realtime/hub/hub.h"
#include "lib/http/push_channel.h"
#include "lib/json/json.h"

namespace realtime {
class TagDefinitions;
}

namespace realtime::sessions {

struct Caller {
  std::string project;
  std::string request_id;
  std::string user_id;
  std::string token;  // without its "Bearer " prefix
  bool admin = false;  // the root user or an administrator: no permission list
  permission::logic::NodeFilter permissions;
};

class Session : public hub::Subscriber {
 public:
  Session(std::shared_ptr<http::PushChannel> channel, Caller caller)
      : channel_(std::move(channel)), caller_(std::move(caller)) {}

  void Offer(const hub::EventPtr& event) final;
  // From now on nothing more is sent (before the registry entry goes).
  void End() { ended_ = true; }
  const Caller& caller() const { return caller_; }

 protected:
  virtual void Handle(const hub::Event& event) = 0;
  // The event's own frame, shared by every session that forwards it unchanged.
  void SendShared(const hub::Event& event);
  void SendData(const json::value& data, bool ordered);
  // The text member `key` of an event; none, with a warning that names it `name`, when it
  // is missing or no text.
  std::optional<std::string> Required(const json::object& doc, std::string_view key, std::string_view name = {}) const;

  std::shared_ptr<http::PushChannel> channel_;
  Caller caller_;

 private:
  std::atomic<bool> ended_{false};
};

// The session of one type, or the error frame that refuses its document.
struct Made {
  std::shared_ptr<Session> session;
  hub::Kind kind = hub::Kind::kData;
  size_t queue = 2500;  // the send queue's capacity in values
  std::string start_line;
  std::string error_name, error_message;

  static Made Refused(std::string name, std::string message) {
    Made m;
    m.error_name = std::move(name);
    m.error_message = std::move(message);
    return m;
  }
};

struct SessionDeps {
  std::shared_ptr<TagDefinitions> tags;  // "data": the rounding by each point's "fixed"
};

// The session of a registered type ("data", "logs", "tabledata", "warning",
// "systemvariable", "report", "message", "historycomputed") over its document text; an
// unrecognised type is refused with "请求参数中订阅类型的值不正确".
Made MakeSession(std::string_view type, const std::string& document, Caller caller,
                 std::shared_ptr<http::PushChannel> channel, const SessionDeps& deps);

// The types apart.
Made MakeDataSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel,
                     const SessionDeps& deps);
Made MakeLogsSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeTableDataSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeWarningSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeSystemVariableSession(Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeReportSession(Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeMessageSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel);
Made MakeHistoryComputedSession(const std::string& document, Caller caller,
                                std::shared_ptr<http::PushChannel> channel);

// Equal record ids: the same JSON type and value (the number 5 and the text "5" differ).
bool SameId(const json::value& a, const json::value& b);
// "websocket请求参数解序列化失败:%s".
Made DocumentRefused(std::string_view cause);
// The document text as JSON; throws with the reader's message.
json::value ReadDocument(const std::string& document);
// The items of a document that lists them: none for an empty or null one; throws unless it
// is a list of objects.
std::vector<json::object> DocumentItems(const std::string& document);

}  // namespace realtime::sessions
