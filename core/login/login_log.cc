// The operation-log entries of logging in and out. A log never fails what it records.
#include <thread>

#include "core/flow/logic.h"
#include "core/login/logic_impl.h"
#include "core/oplog/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/html_escape.h"

namespace login::logic {

namespace {

// Turns a login or a logout into one operation-log row and, for a login that did not fail, also
// starts the project's login flows. WriteLoginLog builds the entry, hands an encoded copy to
// StartLoginFlow and only then asks UnderLogLimit, so a full log stops the row but not the flow.
// WriteLogoutLog asks the limit first, stores the row, reads it back and publishes it to the
// message queue. Both catch std::exception and note it at debug level, so such a failure does not
// reach the caller.
std::string WallClock(const util::timex::Time& t) {
  const auto f = t.Fields();
  // Zero-padded to a fixed width: the fields 2024, 3, 7, 9, 5, 0 give "2024-03-07 09:05:00".
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// False when the project's log-count limit is reached: nothing is stored then.
bool UnderLogLimit(const ctx::Context& c, const std::string& project, db::Client& db) {
  // CheckIsMaxLog answers true when the limit is reached, so its sense is turned round here.
  if (!oplog::logic::CheckIsMaxLog(c, project, db)) return true;
  logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
  return false;
}

// Runs the flow on a detached thread, so the login does not wait for it. The closure owns
// everything the thread reads, the shared pointer to the triggers included, because the caller's
// locals may be gone before it runs.
void StartLoginFlow(std::shared_ptr<const flow::logic::Triggers> flows, const std::string& project,
                    json::object trigger, std::map<std::string, std::set<std::string>> departments) {
  std::thread([flows = std::move(flows), project, trigger = std::move(trigger),
               departments = std::move(departments)] {
    // A context of its own, since the request's may end first; it carries the project and module
    // for the logger.
    const ctx::Context c = ctx::Context().With(logger::kProjectKey, project).With(logger::kModuleKey,
                                                                                std::string("流程触发用户登录"));
    try {
      flows->TriggerLoginFlow(c, project, trigger, departments);
    } catch (const std::exception& e) {
      // An exception leaving a thread's function ends the process through std::terminate, so it is
      // logged here instead.
      logger::Errorf("登陆流程 %+v 触发失败, %v", json::Marshal(trigger), e.what());
    }
  }).detach();
}

}  // namespace

void Auth::WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                         const std::string& type, const std::string& user_id, const std::string& user_name,
                         const std::string& detail,
                         const std::map<std::string, std::set<std::string>>& departments) const {
  const Impl& impl = *impl_;
  try {
    auto& db = *impl.deps.db;
    // The outcome is read from the text of the type: "登录失败" contains the word, "登录成功" does not. A
    // type without it counts as a success, for the flow as well.
    const bool failure = type.find("失败") != std::string::npos;
    const std::string when = WallClock(impl.Now());
    // The name is what the client typed and the detail may repeat it: both are escaped.
    const std::string name = util::html::Escape(user_name);
    const std::string diff =
        failure ? format::Sprintf("%s于%s登录<span style=\"color: red\">失败</span>(%s)", name, when,
                                  util::html::Escape(detail))
                : format::Sprintf("%s于%s登录<span style=\"color: green\">成功</span>", name, when);
    json::object entry{{"id", crypto::NewObjectID()},
                       {"remoteAddr", remote_addr},
                       {"type", type},
                       {"message", type},
                       {"data", {{"name", detail}}},
                       // An entry without a user is the root user's.
                       {"user", {{"id", user_id.empty() ? impl.settings.root_user : user_id}}},
                       {"diff", diff},
                       {"level", oplog::logic::GetLogLevelByType(c, project, type, db)}};
    if (!failure && impl.deps.flows) {
      json::object trigger = entity::LogSchema().Encode(entry);
      // The flow gets the bare user id in place of the entry's {"id": ...} object, and without the
      // root user's id filled in for an empty one.
      trigger["user"] = user_id;
      StartLoginFlow(impl.deps.flows, project, std::move(trigger), departments);
    }
    if (!UnderLogLimit(c, project, db)) return;
    entity::Row row = entity::LogSchema().ToEntity(entry);
    impl.deps.log->Create(c, project, &row);
  } catch (const std::exception& e) {
    logger::Debugf("登录日志记录失败: %s", e.what());
  }
}

void Auth::Impl::WriteLogoutLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                                const std::string& user_id) const {
  try {
    auto& db = *deps.db;
    // Returning here also means that no message is published for a logout the log had no room for.
    if (!UnderLogLimit(c, project, db)) return;
    const std::string type = "用户登出";
    json::object entry{{"id", crypto::NewObjectID()}, {"remoteAddr", remote_addr}, {"type", type},
                       {"message", type},             {"data", json::object()},    {"user", {{"id", user_id}}},
                       {"dataTmpName", ""},           {"objTmpName", ""},
                       {"level", oplog::logic::GetLogLevelByType(c, project, type, db)}};
    entity::Row row = entity::LogSchema().ToEntity(entry);
    deps.log->Create(c, project, &row);
    // Read back so that the message carries the row as stored, not the entry as built above.
    const auto stored = deps.log->Get(c, project, row.Text("id"));
    if (!stored || !deps.mq) return;
    json::object body = entity::LogSchema().Encode(*stored);
    // The users an entry names are shown without their secrets.
    for (const char* relation : {"user", "userops"}) {
      // A relation may be absent or not an object; only an object has keys to remove.
      if (auto* u = body.if_contains(relation); u && u->is_object()) {
        u->get_object().erase("password");
        u->get_object().erase("oldPwdList");
      }
    }
    // Added after encoding, so these two keys are in the message but not in the stored row.
    body["logHandleType"] = "logout";
    body["logHandleAction"] = "logout";
    deps.mq->Publish(c, {"logHandle", project, row.Text("id")}, json::Marshal(body));
  } catch (const std::exception& e) {
    logger::Debugf("登出日志记录失败: %s", e.what());
  }
}

}  // namespace login::logic
