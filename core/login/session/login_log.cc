// The operation-log entries of logging in and out, written through the operation-log
// writer, and the login flows started on the background executor. A log never fails what
// it records.
#include "core/flow/logic.h"
#include "core/login/logic_impl.h"
#include "core/oplog/face/writer.h"
#include "lib/background/executor.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/html_escape.h"

namespace login::logic {

namespace {

std::string WallClock(const util::timex::Time& t) {
  const auto f = t.Fields();
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// Runs on the executor (inline without one): its own copies and a context no request cancels.
void StartLoginFlow(background::Executor* executor, std::shared_ptr<const flow::logic::Triggers> flows,
                    const std::string& project, json::object trigger,
                    std::map<std::string, std::set<std::string>> departments) {
  auto start = [flows = std::move(flows), project, trigger = std::move(trigger),
                departments = std::move(departments)] {
    const ctx::Context c = ctx::Context().With(logger::kProjectKey, project).With(logger::kModuleKey,
                                                                                std::string("流程触发用户登录"));
    try {
      flows->TriggerLoginFlow(c, project, trigger, departments);
    } catch (const std::exception& e) {
      logger::Errorf("登陆流程 %+v 触发失败, %v", json::Marshal(trigger), e.what());
    }
  };
  if (!executor) return start();
  executor->Submit("登录流程 " + project, std::move(start));
}

}  // namespace

void Auth::WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                         const std::string& type, const std::string& user_id, const std::string& user_name,
                         const std::string& detail,
                         const std::map<std::string, std::set<std::string>>& departments) const {
  const Impl& impl = *impl_;
  try {
    const bool failure = type.find("失败") != std::string::npos;
    const std::string when = WallClock(impl.Now());
    // The name is what the client typed and the detail may repeat it: both are escaped.
    const std::string name = util::html::Escape(user_name);
    const std::string diff =
        failure ? format::Sprintf("%s于%s登录<span style=\"color: red\">失败</span>(%s)", name, when,
                                  util::html::Escape(detail))
                : format::Sprintf("%s于%s登录<span style=\"color: green\">成功</span>", name, when);
    const json::value data = json::object{{"name", detail}};
    oplog::logic::Entry e;
    e.announce = oplog::logic::Entry::Announce::kNone;
    e.remote_addr = remote_addr;
    // An entry without a user is the root user's.
    e.user_id = user_id.empty() ? impl.settings.root_user : user_id;
    e.message = e.type = type;
    e.data = &data;
    e.own_fields["diff"] = diff;
    json::object built;
    e.built = &built;
    if (impl.deps.log) impl.deps.log->Write(c, project, e);
    if (failure || !impl.deps.flows) return;
    // The flows start whether or not the entry was stored.
    if (built.empty()) {
      built = json::object{{"remoteAddr", remote_addr}, {"type", type}, {"message", type}, {"data", data},
                           {"diff", diff}};
    }
    json::object trigger = entity::LogSchema().Encode(built);
    trigger["user"] = user_id;
    StartLoginFlow(impl.deps.background.get(), impl.deps.flows, project, std::move(trigger), departments);
  } catch (const std::exception& e) {
    logger::Debugf("登录日志记录失败: %s", e.what());
  }
}

void Auth::Impl::WriteLogoutLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                                const std::string& user_id) const {
  if (!deps.log) return;
  const json::value data = json::object();
  oplog::logic::Entry e;
  // The message carries the entry as read back, with no "oldData".
  e.announce = oplog::logic::Entry::Announce::kDeletion;
  e.remote_addr = remote_addr;
  e.user_id = user_id;
  e.message = e.type = "用户登出";
  e.data = &data;
  e.handle_type = "logout";
  e.handle_action = "logout";
  deps.log->Write(c, project, e);
}

}  // namespace login::logic
