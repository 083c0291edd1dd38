/*
 * Turns a WebSocket request into a running subscription. Serve identifies the caller first and
 * stores what it finds, refusals included, in a shared Plan; the callbacks after the upgrade then
 * play that plan out. An early refusal is sent at once, otherwise the document comes from the URL
 * or the first frame, and only then is a late refusal reported. A lock session goes to its own
 * opener, while the other types are built by MakeSession, stored in the hub's registry and removed
 * again when the channel closes. The "time" type leaves this path early and just joins the ticker.
 */
#include "core/realtime/sessions/opening.h"

#include <chrono>
#include <optional>

#include "core/frame/module/access.h"
#include "core/permission/face/node_filters.h"
#include "core/realtime/hub/frames.h"
#include "core/realtime/sessions/lock_session.h"
#include "core/realtime/sessions/token_watch.h"
#include "core/realtime/time/ticker.h"
#include "core/role/face/admin_check.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/http/context.h"
#include "lib/log/logger.h"

namespace realtime::sessions {
namespace {

struct Refusal {
  std::string name, message;
  // False for the missing type and for the user errors, which reach the client but not the log.
  bool logged = true;  // also a warn line
};

// What the opening found before the upgrade, reported in the session's order after it.
struct Plan {
  std::string type, document;
  bool needs_frame = false;
  std::optional<Refusal> before_frame;  // "subType", "token"
  std::optional<Refusal> after_frame;   // request id, user, administrator, permissions
  Caller caller;
};

// Sends the frame before closing; a failed send is logged and the channel is closed all the same.
void Refuse(http::PushChannel& ch, const Refusal& r) {
  if (r.logged) logger::Warnf("%s", r.message);
  if (!ch.Send(hub::ErrorFrame(r.name, r.message))) logger::Warnf("发送Websocket错误消息失败:%s", "连接已关闭");
  ch.Close(http::kCloseNormal, "");
}

std::string TimeText() { return R"({"time":)" + std::to_string(time::NowMilli()) + "}"; }

}  // namespace

void Opening::Serve(http::Context& c) const {
  // Shared because the callbacks below read the plan after Serve has returned.
  auto plan = std::make_shared<Plan>();
  plan->type = c.Param("type");
  std::string project = c.Query("x-request-project");
  if (project.empty()) project = "default";
  const std::string token = c.Query("token");
  const std::string query = c.Query("query");

  // The order of these tests decides which error wins: with both type and token missing, the
  // client hears about the type. "time" is tested before the token and so needs none.
  if (plan->type.empty()) {
    plan->before_frame = Refusal{"subType", "websocket请求未指定订阅类型", false};
  } else if (plan->type == "time") {
    auto ticker = d_.ticker;
    return http::AcceptWebSocket(c, d_.options, [ticker](std::shared_ptr<http::PushChannel> ch) {
      ch->OnMessage([](std::string_view) {});
      ticker->Add(ch, std::chrono::seconds(10), TimeText);
    });
  } else if (token.empty()) {
    plan->before_frame = Refusal{"token", "websocket请求未包含token"};
  } else {
    // "logs" without a query waits for a first frame; "report" and "systemvariable" take no
    // document and start at once.
    plan->needs_frame = query.empty() && plan->type != "report" && plan->type != "systemvariable";
    if (plan->type != "report") plan->document = query;
    Caller& caller = plan->caller;
    caller.project = project;
    // "Bearer abc" becomes "abc" (the prefix has 7 characters); a token without the prefix is
    // passed on as empty text.
    caller.token = token.starts_with("Bearer ") ? token.substr(7) : std::string();
    try {
      caller.request_id = crypto::NewUUID();
    } catch (const std::exception& e) {
      plan->after_frame = Refusal{"query", format::Sprintf("websocket生成唯一请求ID失败:%s", e.what())};
    }
    const ctx::Context& cx = c.Values();
    // Each later step runs only while no refusal is set, so the first failure is the one reported
    // and the lookups behind it are skipped.
    if (!plan->after_frame) {
      try {
        d_.access->Require(cx, frame::Access::kUser, {caller.token, project});
        caller.user_id = d_.tokens->ParseUserID(caller.token).user_id;
      } catch (const std::exception&) {
        plan->after_frame =
            Refusal{"user", format::Sprintf("获取当前用户ID失败:%s", errors::Text(std::current_exception())), false};
      }
    }
    // System variables need neither the administrator flag nor permissions, so both lookups are
    // spared.
    if (!plan->after_frame && plan->type != "systemvariable") {
      try {
        // The root user counts as administrator without a role lookup.
        caller.admin = caller.user_id == d_.root_user || role::logic::AdminRoleCheck(cx, *d_.db, project, caller.user_id);
      } catch (const std::exception&) {
        plan->after_frame = Refusal{
            "user", format::Sprintf("获取当前用户登录信息失败:%s", errors::Text(std::current_exception())), false};
      }
      // An administrator's permission list stays empty; the session builders must test the flag
      // before they read the list.
      if (!plan->after_frame && !caller.admin) {
        try {
          caller.permissions = d_.node_filters->GetFilterIDs(cx, project, caller.user_id);
        } catch (const std::exception&) {
          plan->after_frame = Refusal{"id", "用户权限信息中资产编号字段不存在或类型错误"};
        }
      }
    }
  }

  // The callbacks capture this copy and not the Opening itself, so they don't depend on its
  // lifetime.
  const OpeningDeps d = d_;
  http::AcceptWebSocket(c, d_.options, [plan, d](std::shared_ptr<http::PushChannel> ch) {
    if (plan->before_frame) return Refuse(*ch, *plan->before_frame);
    // The channel stores a handler that contains proceed, so a strong pointer in it would keep the
    // channel alive through itself.
    std::weak_ptr<http::PushChannel> weak = ch;
    auto proceed = [plan, d, weak](const std::string& document) {
      auto ch = weak.lock();
      if (!ch) return;
      // Reported only once the document is there: a client that must send a first frame gets this
      // error after that frame.
      if (plan->after_frame) return Refuse(*ch, *plan->after_frame);
      logger::Debugf("收到订阅消息:%+v", plan->type);
      if (plan->type == "lock") return OpenLockSession(ch, plan->caller, document, d.locks);
      Made made = MakeSession(plan->type, document, plan->caller, ch, d.session);
      if (!made.session) {
        Refuse(*ch, {made.error_name, made.error_message});
        if (made.error_message == "请求参数中订阅类型的值不正确") logger::Debugf("websocket连接断开");
        return;
      }
      // The limit is in place before Store makes the session reachable for events.
      ch->SetQueueLimit(made.queue);
      ch->OnMessage([](std::string_view) {});  // the reader drops what the browser sends
      // Refers into the session, which made keeps alive for the rest of this function; the close
      // handler below copies the values it needs.
      const Caller& caller = made.session->caller();
      // Project and request id form the key here and must match the Delete in the close handler.
      d.hub->registry(made.kind).Store(caller.project, caller.request_id, made.session);
      logger::Debugf("%s", made.start_line);
      d.watch->Add(ch, caller.token, caller.project);
      std::weak_ptr<Session> session = made.session;
      auto end = [hub = d.hub, kind = made.kind, session, project = caller.project, id = caller.request_id] {
        if (auto s = session.lock()) s->End();
        hub->registry(kind).Delete(project, id);
        logger::Debugf("ID为(%s)的请求的发送消息协程退出", id);
      };
      ch->OnClose(end);
      // Tested after the handler is installed: a channel that closed before that could otherwise
      // leave its entry in the registry.
      if (ch->closed()) end();
    };
    if (!plan->needs_frame) return proceed(plan->document);
    // The document comes in the first frame: {"type": …, "data": …}.
    auto first = std::make_shared<bool>(true);
    ch->OnMessage([plan, proceed, first, weak](std::string_view text) {
      // Only the first frame counts, and the flag falls before parsing, so a malformed frame uses
      // up the chance too.
      if (!std::exchange(*first, false)) return;
      std::string document;
      try {
        json::value frame = json::Parse(text);
        if (!frame.is_object()) throw std::invalid_argument("请求不是对象");
        const json::value* data = frame.as_object().if_contains("data");
        // Written back to text so that proceed gets the same form as from the URL; a frame without
        // "data" yields the text "null", a null document.
        document = data ? json::Marshal(*data) : std::string("null");
      } catch (const std::exception& e) {
        if (auto ch = weak.lock()) {
          Refuse(*ch, {"query", format::Sprintf("解序列化发送过来的请求参数失败:%s", e.what())});
        }
        return;
      }
      proceed(document);
    });
  });
}

}  // namespace realtime::sessions
