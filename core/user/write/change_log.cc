/*
 * Turns a login or a change of a user into an operation-log entry and hands it to the writer in
 * deps_.log. Both methods return at once when that writer is null, so callers need no check of
 * their own. Change entries drop the secrets of both documents first; login entries take the
 * caller's content as given.
 */
#include "core/user/write/change_log.h"

#include "core/oplog/face/writer.h"
#include "core/user/logic_support.h"
#include "lib/format/sprintf.h"

namespace user::logic {

namespace {

// A type not listed here gives an empty action, and the entry is still written.
std::string ActionOf(std::string_view type) {
  if (type == "用户增加") return "add";
  if (type == "用户修改") return "edit";
  if (type == "用户删除") return "delete";
  if (type == "密码修改") return "pwd";
  return {};
}

}  // namespace

ChangeLog::ChangeLog(const Deps& deps) : deps_(deps) {}

void ChangeLog::WriteLoginLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                              const std::string& message, const std::string& type, const std::string& user_id,
                              const std::string& user_name, const json::object& content) const {
  if (!deps_.log) return;
  const json::value data = content;
  oplog::logic::Entry e;
  e.announce = oplog::logic::Entry::Announce::kNone;
  e.remote_addr = remote_addr;
  e.user_id = user_id;
  e.message = message;
  e.type = type;
  e.data = &data;
  e.own_fields["diff"] =
      format::Sprintf("%s于%s登录<span style=\"color: green\">成功</span>", user_name, LocalDateTime(LocalNow()));
  deps_.log->Write(c, project, e);
}

void ChangeLog::WriteUserLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                             const std::string& message, const std::string& type, const std::string& user_id,
                             const json::value& content, const json::value* old_content) const {
  if (!deps_.log) return;
  // The entry and its message never carry the users' secrets.
  json::object data = content.is_object() ? content.get_object() : json::object();
  json::object old = old_content && old_content->is_object() ? old_content->get_object() : json::object();
  DropSecrets(data);
  DropSecrets(old);
  // The entry holds pointers to these two documents, so they must live until Write has returned.
  const json::value new_doc = std::move(data);
  const json::value old_doc = std::move(old);
  oplog::logic::Entry e;
  // Null old content selects the deletion announcement whatever the type says, so an addition has
  // to pass old content too, if only an empty object.
  e.announce = old_content ? oplog::logic::Entry::Announce::kChange : oplog::logic::Entry::Announce::kDeletion;
  e.remote_addr = caller.remote_addr;
  e.user_id = caller.user_id;
  e.message = message;
  e.type = type;
  e.relation = "userops";
  e.related_id = user_id;
  e.data = &new_doc;
  // Tests the argument, not old_doc, which is an empty object when there was no old content.
  e.old_data = old_content ? &old_doc : nullptr;
  e.handle_type = "user";
  e.handle_action = ActionOf(type);
  deps_.log->Write(c, project, e);
}

}  // namespace user::logic
