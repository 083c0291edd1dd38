/*
 * Stores log entries for whole operations, trying a remote log service first and the local store
 * second. Record fixes the entry's id, hands the entry to the remote call if there is one, and
 * falls through to CreateEntry when that call throws or none was given. CreateEntry completes the
 * document, reads the project's log rules once, applies the count limit and the level, and inserts
 * the row through Log. The defaults must come before the rules, since the level depends on the
 * final type.
 */
#include "core/oplog/face/audit.h"

#include <exception>
#include <utility>

#include "core/oplog/entries.h"
#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace oplog::logic {

namespace {

// Gives empty text when the content is missing or is not an object, which lets the caller fall
// back from "data" to "oldData".
std::string NameIn(const json::object& doc, std::string_view content) {
  const json::value* v = doc.if_contains(content);
  return v && v->is_object() ? json::TextAt(v->get_object(), "name") : std::string();
}

// Changes the text in place and only at the first match; text without a match stays as it is.
void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

class Audit final : public AuditLog {
 public:
  Audit(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log, std::string root_user, RemoteLog remote)
      : db_(std::move(db)), log_(std::move(log)), root_user_(std::move(root_user)), remote_(std::move(remote)) {}

  void Record(const ctx::Context& c, const std::string& project, json::object entry) const override {
    // The id is fixed before the first attempt: a local copy after a remote call that did
    // store the entry is then refused as a duplicate instead of stored twice.
    if (json::TextAt(entry, "id").empty()) entry["id"] = crypto::NewObjectID();
    const std::string type = json::TextAt(entry, "type");
    // An empty function tests false, so without a remote the entry goes straight to the local
    // store.
    if (remote_) {
      try {
        remote_(c, project, entry);
        // Leaving here keeps a remotely stored entry from being stored locally as well.
        return;
      } catch (const std::exception& e) {
        logger::Warnf("项目[%s]向日志服务存储操作日志[%s]失败, 改存本地:%s", project, type, e.what());
      }
    }
    try {
      // The root user is only a default: an entry that already names a user id keeps its own.
      CreateEntry(c, project, *db_, *log_, json::TextAt(entry, "remoteAddr"), root_user_, entry);
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]存储操作日志[%s]失败:%s", project, type, e.what());
    }
  }

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const Log> log_;
  std::string root_user_;
  RemoteLog remote_;
};

}  // namespace

void CreateEntry(const ctx::Context& c, std::string_view project, db::Client& db, const Log& log,
                 const std::string& remote_addr, const std::string& user_id, json::object& doc) {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  // If either name is missing, both are rewritten. With dataTmpName "A", no objTmpName and data
  // named "B", both become "B"; with no name in either content, both become empty.
  if (json::TextAt(doc, "dataTmpName").empty() || json::TextAt(doc, "objTmpName").empty()) {
    std::string name = NameIn(doc, "data");
    if (name.empty()) name = NameIn(doc, "oldData");
    doc["dataTmpName"] = name;
    doc["objTmpName"] = name;
  }
  const json::value* user = doc.if_contains("user");
  // A user without an id is replaced whole, so {"name":"x"} becomes just the given id.
  if (!user || !user->is_object() || json::TextAt(user->get_object(), "id").empty()) doc["user"] = {{"id", user_id}};
  std::string type = json::TextAt(doc, "type");
  std::string message = json::TextAt(doc, "message");
  // Taken before the renaming below, so a message defaulted from the type gets the same
  // replacement: type "数据字典修改" with no message ends as "系统变量JSON文件修改" in both.
  if (message.empty()) message = type;
  if (json::TextAt(doc, "remoteAddr").empty()) doc["remoteAddr"] = remote_addr;
  ReplaceFirst(message, "数据字典", "系统变量JSON文件");
  ReplaceFirst(type, "数据字典", "系统变量JSON文件");
  doc["message"] = message;
  doc["type"] = type;

  const LogRules rules = ReadLogRules(c, project, db);
  // Zero means no limit and skips the count query. With a limit of 100, the entry is stored at 99
  // existing entries and dropped at 100.
  if (rules.max_count != 0 && CountEntries(c, project, db) >= rules.max_count) {
    logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
    return;
  }
  // Looks the level up by the renamed type, so rules have to be matched against the new wording.
  doc["level"] = LevelOf(rules, type);
  entity::Row row = entity::LogSchema().ToEntity(doc);
  log.Create(c, project, &row);
}

std::shared_ptr<AuditLog> NewAuditLog(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log,
                                      std::string root_user, RemoteLog remote) {
  return std::make_shared<Audit>(std::move(db), std::move(log), std::move(root_user), std::move(remote));
}

}  // namespace oplog::logic
