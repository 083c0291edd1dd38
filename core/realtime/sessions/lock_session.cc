/*
 * Runs the document lock session of one WebSocket client. OpenLockSession decodes the first
 * request, registers the session with DocLocks under a fresh id, joins the document and only then
 * installs the frame handler. Later frames pass from OnFrame through DecodeQuery to Dispatch,
 * which turns the op into DocLocks calls; the close handler runs OnEnd, which gives everything
 * back. Frames and the end take the same step lock, keyed by the session id, so they never
 * interleave. Malformed input ends the session, while a refused lock or a store failure only sends
 * an error frame.
 */
#include "core/realtime/sessions/lock_session.h"

#include <exception>
#include <mutex>
#include <set>

#include "core/realtime/hub/frames.h"
#include "core/realtime/locks/locks.h"
#include "lib/crypto/random_id.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace realtime::sessions {
namespace {

struct LockQuery {
  std::string doc_id, op;
};

// Null input gives an empty query instead of an error, so each caller decides what a missing
// document means: the opening ends the session, a later frame gets the "not supported" error.
LockQuery DecodeQuery(const json::value& v) {
  LockQuery q;
  if (v.is_null()) return q;
  if (!v.is_object()) throw std::invalid_argument("请求参数不是对象");
  // Absent and null fields both read as empty text; another type throws, which the callers turn
  // into the end of the session.
  const auto text = [&](const char* key) -> std::string {
    const json::value* m = v.as_object().if_contains(key);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_string()) throw std::invalid_argument(std::string("字段 ") + key + " 不是文本");
    return std::string(m->as_string());
  };
  q.doc_id = text("docId");
  q.op = text("op");
  return q;
}

struct LockSession : std::enable_shared_from_this<LockSession> {
  // Weak because the channel's close and message handlers hold the session; a strong pointer back
  // would make the two keep each other alive.
  std::weak_ptr<http::PushChannel> channel;
  std::shared_ptr<locks::DocLocks> locks;
  std::string project, user, id;
  // Set once the opening's Join has succeeded; OnEnd departs from the document only if it is true.
  bool joined = false;

  // Reports without closing, so the session can go on. A channel that is already gone and a failed
  // send end in the same warn line.
  void Error(std::string_view name, std::string_view message) const {
    if (auto ch = channel.lock(); !ch || !ch->Send(hub::ErrorFrame(name, message))) {
      logger::Warnf("发送Websocket错误消息失败:%s", "连接已关闭");
    }
  }
  // The error frame goes out before Close, since nothing can be sent afterwards.
  void End(std::string_view name, std::string_view message) const {
    logger::Warnf("%s", message);
    Error(name, message);
    if (auto ch = channel.lock()) ch->Close(http::kCloseNormal, "");
  }

  void OnFrame(std::string_view text) {
    // The keep-alive is plain text, not JSON, so it has to be caught before the parse, whose
    // failure would end the session.
    if (text == kKeepAliveText) {
      logger::Infof("文档锁接收心跳,项目:%s,用户:%s", project, user);
      return;
    }
    json::value data;
    try {
      json::value frame = json::Parse(text);
      if (!frame.is_object()) throw std::invalid_argument("请求不是对象");
      // A frame without "data" leaves null here, which decodes to an empty op and reaches the last
      // branch of Dispatch.
      if (const json::value* d = frame.as_object().if_contains("data")) data = *d;
    } catch (const std::exception& e) {
      return End("query", format::Sprintf("解序列化发送过来的请求参数失败:%s", e.what()));
    }
    LockQuery q;
    try {
      q = DecodeQuery(data);
    } catch (const std::exception& e) {
      return End("query", format::Sprintf("websocket请求参数解序列化失败:%s", e.what()));
    }
    // OnEnd takes the same lock, so a departure cannot fall between the steps of a request. The
    // pointer is declared before the guard and therefore outlives it.
    const auto step_mu = locks->StepLock(id);
    std::lock_guard step(*step_mu);
    // The states live in a store every instance shares: while it is away a request gets an
    // error frame and the session stays.
    const std::string_view failed_name = q.op == "lock" || q.op == "unlock" ? std::string_view(q.op) : "query";
    try {
      Dispatch(q, text);
    } catch (const std::exception& e) {
      // The store's own text (its address, the driver's words) stays in the log.
      logger::Warnf("文档锁状态读写失败:%s", e.what());
      Error(failed_name, "文档锁状态读写失败");
    }
  }

  void Dispatch(const LockQuery& q, std::string_view text) {
    using locks::LockResult;
    if (q.op == "query") {
      if (!q.doc_id.empty()) {
        const auto current = locks->CurrentDoc(id).value_or("");
        // Moving from document A to B departs A first, then records B and joins it. Asking for the
        // current document again skips the departure, and a failed departure is logged without
        // stopping the move.
        if (!current.empty() && current != q.doc_id && !locks->Depart(project, current, id)) {
          logger::Errorf("当前用户有锁定的文档, 先解锁文档失败:%s", "未找到");
        }
        locks->SetDoc(id, q.doc_id);
      }
      locks->Join(project, q.doc_id, id);
    } else if (q.op == "lock") {
      // Success sends nothing from here; only the refusals are answered directly.
      switch (locks->Lock(project, q.doc_id, id)) {
        case LockResult::kNoState: return Error("lock", "未找到文档状态");
        case LockResult::kLocked: return Error("lock", "文档已锁");
        default: return;
      }
    } else if (q.op == "unlock") {
      switch (locks->Unlock(project, q.doc_id, id)) {
        case LockResult::kNoState: return Error("unlock", "未找到文档状态");
        case LockResult::kOtherHolder: return Error("unlock", "不能解锁其他用户的锁");
        case LockResult::kNotLocked: return Error("unlock", "文档未锁");
        default: return;
      }
    } else {
      // An unknown op keeps a running session open, unlike in the opening, where it ends the
      // session.
      logger::Warnf("websocket请求参数不支持:%s", text);
      Error("query", format::Sprintf("websocket请求参数不支持:%s", q.op));
    }
  }

  void OnEnd() {
    const auto step_mu = locks->StepLock(id);
    std::lock_guard step(*step_mu);
    // The current document and the held locks are read while the id is still registered, before
    // Unregister.
    const std::string doc = locks->CurrentDoc(id).value_or("");
    std::set<std::string> held = locks->Held(id);
    locks->Unregister(id);
    // A session that ended during its opening never joined, so it has no document to depart from.
    if (joined) {
      bool departed = false;
      try {
        departed = locks->Depart(project, doc, id);
      } catch (const std::exception&) {
        // its entries lapse with their expiry
      }
      if (!departed) logger::Warnf("websocket断开是解锁失败:%s,%s,%s", project, doc, id);
      held.erase(doc);  // the departure dropped that lock
    }
    // With locks held on A and B and B as the current document, Depart deals with B and this call
    // gets only A.
    locks->ReleaseHeld(project, id, held);
  }
};

}  // namespace

void OpenLockSession(std::shared_ptr<http::PushChannel> channel, const Caller& caller, const std::string& document,
                     std::shared_ptr<locks::DocLocks> locks) {
  auto s = std::make_shared<LockSession>();
  s->channel = channel;
  s->locks = std::move(locks);
  s->project = caller.project;
  s->user = caller.user_id;
  LockQuery first;
  try {
    // Empty text is not valid JSON, so it is replaced by null, which decodes to an empty query.
    first = DecodeQuery(document.empty() ? json::value() : json::Parse(document));
  } catch (const std::exception& e) {
    return s->End("query", format::Sprintf("websocket请求参数解序列化失败:%s", e.what()));
  }
  try {
    s->id = crypto::NewUUID();
  } catch (const std::exception& e) {
    return s->End("query", format::Sprintf("websocket生成唯一请求ID失败:%s", e.what()));
  }
  // Registration comes before the close handler, so OnEnd always finds an id that was registered.
  s->locks->Register(s->id, s->project, s->user, first.doc_id, channel);
  channel->OnClose([s] { s->OnEnd(); });
  // The first request must be a "query" that names a document; "lock" and "unlock" are accepted
  // only in later frames.
  if (first.doc_id.empty() || first.op != "query") {
    return s->End("query", format::Sprintf("websocket请求参数不支持:%s", first.op));
  }
  try {
    // The guard lives inside the try block, so it is released before the catch calls End. A close
    // that ran OnEnd at once would otherwise wait for a lock its own thread holds.
    const auto step_mu = s->locks->StepLock(s->id);
    std::lock_guard step(*step_mu);
    s->locks->Join(s->project, first.doc_id, s->id);
  } catch (const std::exception& e) {
    logger::Warnf("文档锁状态读写失败:%s", e.what());
    return s->End("query", "文档锁状态读写失败");
  }
  s->joined = true;
  // Installed last, so OnFrame cannot run before the join has succeeded.
  channel->OnMessage([s](std::string_view text) { s->OnFrame(text); });
}

}  // namespace realtime::sessions
