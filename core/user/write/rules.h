// The rules that creation, update and replacement share: the password change with its
// history, the messenger ids, the validity and password deadlines, the department links
// a document names, the member lists of department-type records, the custom values, and
// the drops of cache and login entry after a committed write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/user/logic_impl.h"

namespace user::logic {

class ChangeLog;

class Rules {
 public:
  struct PasswordChange {
    std::string stored;                   // the new password in its stored form
    std::optional<std::string> history;   // "oldPwdList" as written, under noRepeatPwd
    std::optional<std::string> deadline;  // "pwdTimeouttime" as written
  };
  // The department links a document names and whether they are to be rebuilt.
  struct DeptLinks {
    std::vector<entity::Row> links;
    std::vector<json::object> tables;  // the department-type tables
    std::vector<std::string> named;    // those the document has a key for
    bool changed = false;
  };

  Rules(const Settings& settings, const Deps& deps, const ChangeLog& log);

  // The checks and the write of a password change ("password" and "password2"), its
  // log, and the drops of cache and login entry.
  PasswordChange ChangePassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                                const std::string& id, const entity::Row& stored, const json::object& doc,
                                bool first_login_done) const;
  // The validity end and the password deadline of a changed document.
  void ApplyDates(json::object& doc, const json::object& stored_doc, const entity::Row& stored) const;
  // The company directories' ids ("dduserid", "wechateeuserid") of a document bound to them, looked
  // up by its phone (else the stored one) unless already stored; a failed lookup is
  // 400/codes::kDingTalkUserUnread (DingTalk) or codes::kWeChatWorkUserUnread (WeChat Work) around
  // its cause.
  void BindPhoneIds(const ctx::Context& c, const std::string& project, json::object& doc,
                    const json::object& stored_doc) const;
  // `null_clears`: a department-type key sent as null empties that table's links.
  DeptLinks DeriveDeptLinks(const ctx::Context& c, const std::string& project, const std::string& id,
                            json::object& doc, bool null_clears) const;
  // Adds the user to (or removes it from) the "users" lists of the table's records.
  void EditMemberLists(const ctx::Context& c, const std::string& project, const std::string& table,
                       const std::vector<std::string>& record_ids, const std::string& user_id, bool add) const;
  // Brings the member lists of the tables a document named in line with its links.
  void SyncMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       const DeptLinks& now, const std::vector<entity::Row>& before) const;
  // Moves the custom values the document carries into its "custom" over `kept`, checked.
  void ApplyCustom(const ctx::Context& c, const std::string& project, const json::object& expand,
                   json::object& doc, json::object kept, const std::string& id) const;
  // The settings' userExpand object, or an empty one.
  json::object UserExpand(const ctx::Context& c, const std::string& project) const;

  // A password value in the stored form of the user's type: an app secret encrypted,
  // any other hashed (an encoded hash kept).
  std::string StoredSecret(std::string_view type, const std::string& value) const;
  std::string AppSecret(std::string secret) const;
  void DropCache(const ctx::Context& c, const std::string& project, const std::string& id) const;
  void DropLogin(const std::string& project, const std::string& id) const;

 private:
  const Settings& settings_;
  const Deps& deps_;
  const ChangeLog& log_;
};

}  // namespace user::logic
