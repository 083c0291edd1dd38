/*
 * Carries an event from the hub to one session type and its frames out to the channel, and builds
 * sessions from their subscription documents. Offer is the entry for events and passes them to the
 * type's Handle, which can send through SendShared or SendData. The document readers throw on bad
 * input, while DocumentRefused and MakeSession's last line answer with a Made whose session is
 * null.
 */
#include "core/realtime/sessions/session.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/realtime/hub/frames.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace realtime::sessions {

void Session::Offer(const hub::EventPtr& event) {
  if (ended_ || !event) return;
  try {
    Handle(*event);
  } catch (const std::exception& e) {
    // The failure costs this one event: it is logged, and the next Offer goes ahead as usual.
    logger::Warnf("ID为(%s)收到的消息处理失败:%s", caller_.request_id, e.what());
  }
}

std::optional<std::string> Session::Required(const json::object& doc, std::string_view key,
                                             std::string_view name) const {
  const json::value* v = doc.if_contains(key);
  if (v != nullptr && v->is_string()) return std::string(v->as_string());
  logger::Warnf("ID为(%s)收到的消息%s字段不存在或类型错误", caller_.request_id, name.empty() ? key : name);
  return std::nullopt;
}

void Session::SendShared(const hub::Event& event) {
  // An event that yields no frame is skipped without a log line.
  if (auto frame = event.Frame()) channel_->Send(std::move(frame));
}

void Session::SendData(const json::value& data, bool ordered) {
  try {
    channel_->Send(hub::DataFrame(data, ordered));
  } catch (const hub::FrameError& e) {
    // Other exceptions pass through; when Handle made the call, they end in Offer's catch.
    logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", e.what());
  }
}

bool SameId(const json::value& a, const json::value& b) {
  const bool a_number = a.is_number(), b_number = b.is_number();
  // Two numbers compare by value, so 5 and 5.0 are the same id even if one is stored as an integer
  // and the other as a double.
  if (a_number && b_number) return a.to_number<double>() == b.to_number<double>();
  return a == b;
}

Made DocumentRefused(std::string_view cause) {
  return Made::Refused("query", format::Sprintf("websocket请求参数解序列化失败:%s", cause));
}

json::value ReadDocument(const std::string& document) {
  // An empty text is not valid JSON, so it is answered here and reads the same as the text "null".
  if (document.empty()) return nullptr;
  return json::Parse(document);
}

std::vector<json::object> DocumentItems(const std::string& document) {
  const json::value doc = ReadDocument(document);
  std::vector<json::object> items;
  if (doc.is_null()) return items;
  // "[]" passes and gives no items, but "{}" throws; one item that is not an object fails the
  // whole list.
  if (!doc.is_array()) throw std::invalid_argument("订阅参数不是列表");
  for (const auto& v : doc.as_array()) {
    if (!v.is_object()) throw std::invalid_argument("订阅项不是对象");
    items.push_back(v.as_object());
  }
  return items;
}

Made MakeSession(std::string_view type, const std::string& document, Caller caller,
                 std::shared_ptr<http::PushChannel> channel, const SessionDeps& deps) {
  // The caller and the channel are moved only in the branch that returns, so the comparisons that
  // fail leave them whole for the next.
  if (type == "data") return MakeDataSession(document, std::move(caller), std::move(channel), deps);
  if (type == "logs") return MakeLogsSession(document, std::move(caller), std::move(channel));
  if (type == "tabledata") return MakeTableDataSession(document, std::move(caller), std::move(channel));
  if (type == "warning") return MakeWarningSession(document, std::move(caller), std::move(channel));
  if (type == "systemvariable") return MakeSystemVariableSession(std::move(caller), std::move(channel));
  if (type == "report") return MakeReportSession(std::move(caller), std::move(channel));
  if (type == "message") return MakeMessageSession(document, std::move(caller), std::move(channel));
  if (type == "historycomputed") return MakeHistoryComputedSession(document, std::move(caller), std::move(channel));
  return Made::Refused("query", "请求参数中订阅类型的值不正确");
}

}  // namespace realtime::sessions
