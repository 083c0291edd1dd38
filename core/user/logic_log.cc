// The user logic's operation logs: the login entry, and the change entries with their
// "logHandle" message. A log never fails the operation it records.
#include "core/oplog/logic.h"
#include "core/user/logic_impl.h"
#include "core/user/logic_support.h"
#include "core/user/store.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/change_diff.h"

namespace user::logic {

namespace {

// Maps the entry type to the short action the message carries, so "用户修改" becomes "edit". A type
// not listed gives an empty string, which WriteUserLog takes as no action to send.
std::string ActionOf(std::string_view type) {
  if (type == "用户增加") return "add";
  if (type == "用户修改") return "edit";
  if (type == "用户删除") return "delete";
  if (type == "密码修改") return "pwd";
  return {};
}

// Fills the fields every entry shares; false when the count limit is reached.
bool BeginEntry(const ctx::Context& c, const std::string& project, db::Client& db) {
  // Both writers ask this before building anything, so a project at its limit gets neither a
  // stored entry nor a message.
  if (oplog::logic::CheckIsMaxLog(c, project, db)) {
    logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
    return false;
  }
  return true;
}

}  // namespace

void User::WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                         const std::string& message, const std::string& type, const std::string& user_id,
                         const std::string& user_name, const json::object& content) {
  try {
    auto& db = deps_.store->client();
    if (!BeginEntry(c, project, db)) return;
    const std::string name = TextOf(content, "name");
    // The "diff" text is HTML that says the login succeeded whatever `type` and `message` hold, so
    // this entry fits only logins that passed.
    json::object entry{{"id", crypto::NewObjectID()},
                       {"remoteAddr", remote_addr},
                       {"type", type},
                       {"message", message},
                       {"data", content},
                       {"user", {{"id", user_id}}},
                       {"dataTmpName", name},
                       {"objTmpName", name},
                       {"level", oplog::logic::GetLogLevelByType(c, project, type, db)},
                       {"diff", format::Sprintf("%s于%s登录<span style=\"color: green\">成功</span>", user_name,
                                                LocalDateTime(LocalNow()))}};
    entity::Row row = entity::LogSchema().ToEntity(entry);
    deps_.log->Create(c, project, &row);
  } catch (const std::exception& e) {
    logger::Debugf("登录日志记录失败: %s", e.what());
  }
}

// Works in two stages: the entry is stored, then read back and published. A null `old_content`
// means no former state is given, and the entry then has no "oldData".
void User::WriteUserLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& message, const std::string& type, const std::string& user_id,
                        const json::value& content, const json::value* old_content) {
  try {
    auto& db = deps_.store->client();
    if (!BeginEntry(c, project, db)) return;
    json::object data = content.is_object() ? content.get_object() : json::object();
    json::object old = old_content && old_content->is_object() ? old_content->get_object() : json::object();
    // Both are copies, so the caller's documents stay as they are. Stripping them before the entry
    // is built keeps the password keys out of the stored row and out of the comparison made for
    // the message.
    DropSecrets(data);
    DropSecrets(old);
    std::string name = old_content ? TextOf(old, "name") : std::string();
    // The new document's name wins when it is text; a change that omits it or sets it to null
    // keeps the former one. Renaming "A" to "B" logs "B", while changing only the phone of "A"
    // logs "A".
    if (const json::value* n = data.if_contains("name"); n && n->is_string()) name = std::string(n->get_string());
    json::object entry{{"id", crypto::NewObjectID()},
                       {"remoteAddr", caller.remote_addr},
                       {"type", type},
                       {"message", message},
                       {"data", data},
                       {"user", {{"id", caller.user_id}}},
                       {"userops", {{"id", user_id}}},
                       {"dataTmpName", name},
                       {"objTmpName", name},
                       {"level", oplog::logic::GetLogLevelByType(c, project, type, db)}};
    if (old_content) entry["oldData"] = old;
    entity::Row row = entity::LogSchema().ToEntity(entry);
    deps_.log->Create(c, project, &row);
    auto stored = deps_.log->Get(c, project, row.Text("id"));
    // The entry is already stored here, so a missing broker or a row that is not found costs only
    // the message.
    if (!stored || !deps_.mq) return;
    json::object body = entity::LogSchema().Encode(*stored);
    // The users an entry names are shown without their secrets.
    for (const char* relation : {"user", "userops"}) {
      if (auto* u = body.if_contains(relation); u && u->is_object()) DropSecrets(u->get_object());
    }
    if (old_content) {
      // Only the message carries this value, worked out from both documents; the stored entry
      // keeps the whole former one.
      body["oldData"] = util::change::GenerateTotalMatchOldData(old, data);
    } else {
      body.erase("oldData");
    }
    body["logHandleType"] = "user";
    const std::string action = ActionOf(type);
    // "密码修改" sends "pwd" only when `old_content` is given; without it the message has no action
    // key.
    if (!action.empty() && !(type == "密码修改" && !old_content)) body["logHandleAction"] = action;
    deps_.mq->Publish(c, {"logHandle", project, row.Text("id")}, json::Marshal(body));
  } catch (const std::exception& e) {
    logger::Debugf("用户日志记录失败: %s", e.what());
  }
}

}  // namespace user::logic
