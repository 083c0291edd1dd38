// The log's own operations: create with its defaults, update, replace and delete for
// in-process callers and administrators, and the read of one entry within what its
// reader may see.

#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/settings_read.h"
#include "core/role/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/json/fields.h"

namespace oplog::logic {

namespace {

std::string NameIn(const json::object& doc, std::string_view content) {
  const json::value* v = doc.if_contains(content);
  return v && v->is_object() ? json::TextAt(v->get_object(), "name") : std::string();
}

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

db::QueryOption ById(const std::string& id, json::array alternatives) {
  db::QueryOption q;
  q.filter = json::object{{"id", id}, {"$or", std::move(alternatives)}};
  return q;
}

}  // namespace

void LogEntries::Create(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                        const std::string& user_id, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  if (json::TextAt(doc, "dataTmpName").empty() || json::TextAt(doc, "objTmpName").empty()) {
    std::string name = NameIn(doc, "data");
    if (name.empty()) name = NameIn(doc, "oldData");
    doc["dataTmpName"] = name;
    doc["objTmpName"] = name;
  }
  const json::value* user = doc.if_contains("user");
  if (!user || !user->is_object() || json::TextAt(user->get_object(), "id").empty()) doc["user"] = {{"id", user_id}};
  std::string type = json::TextAt(doc, "type");
  std::string message = json::TextAt(doc, "message");
  if (message.empty()) message = type;
  if (json::TextAt(doc, "remoteAddr").empty()) doc["remoteAddr"] = remote_addr;
  ReplaceFirst(message, "数据字典", "系统变量JSON文件");
  ReplaceFirst(type, "数据字典", "系统变量JSON文件");
  doc["message"] = message;
  doc["type"] = type;

  const LogRules rules = ReadLogRules(c, project, *deps_.db);
  if (rules.max_count != 0 && deps_.db->Count(c, project, entity::LogSchema().TableName(), {}) >= rules.max_count) {
    logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
    return;
  }
  doc["level"] = LevelOf(rules, type);
  entity::Row row = entity::LogSchema().ToEntity(doc);
  deps_.log->Create(c, project, &row);
}

void LogEntries::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                        json::object doc) const {
  doc["id"] = id;
  const auto& kind = entity::LogSchema();
  deps_.db->UpdateModel(c, project, kind.TableName(), db::Record{kind.ToEntity(doc), &kind.Table()});
}

void LogEntries::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                         json::object doc) const {
  doc["id"] = id;
  const json::object stored = Stored(c, project, id);
  if (const json::value* time = stored.if_contains("time")) doc["time"] = *time;
  const auto& kind = entity::LogSchema();
  deps_.db->ReplaceModel(c, project, kind.TableName(), db::Record{kind.ToEntity(doc), &kind.Table()});
}

void LogEntries::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  Stored(c, project, id);
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  deps_.db->DeleteFilter(c, project, entity::LogSchema().TableName(), std::move(q));
}

json::object LogEntries::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id) const {
  if (!ReadsEverything(c, project, user_id) && !Visible(c, project, user_id, id)) return {};
  return Stored(c, project, id);
}

bool LogEntries::ReadsEverything(const ctx::Context& c, const std::string& project,
                                 const std::string& user_id) const {
  if (IsRoot(user_id)) return true;
  const json::object answer = deps_.roles->AdminRoleCheck(c, project, user_id);
  const json::value* admin = answer.if_contains("data");
  return admin && admin->is_bool() && admin->get_bool();
}

bool LogEntries::Visible(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id) const {
  std::optional<json::array> alternatives = ReaderAlternatives(c, project, user_id);
  if (!alternatives) return false;
  const auto& kind = entity::LogSchema();
  return deps_.db->Count(c, project, deps_.table, ById(id, std::move(*alternatives)), &kind.Table()) > 0;
}

json::object LogEntries::Stored(const ctx::Context& c, const std::string& project, const std::string& id) const {
  std::optional<json::object> entry = deps_.log->Get(c, project, id);
  if (!entry) throw errors::New400Response(120050015, "数据为空");
  return std::move(*entry);
}

}  // namespace oplog::logic
