/*
 * Reads and writes the message rows together with the status rows that tie each message to its
 * receivers. A list is narrowed by a condition on the status rows that is added to the caller's
 * filter, while the flags are fetched separately for the ids of a page. The create writes both
 * tables in one transaction; later flag changes only update status rows that exist.
 */
#include "core/message/store.h"

#include "lib/db/client.h"
#include "lib/db/sql.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace message::store {

namespace {

const entity::Schema& Kind() { return entity::MessageSchema(); }
const entity::Schema& StatusKind() { return entity::MessageStatus(); }

const char* Column(Flag flag) { return flag == Flag::kRead ? "isRead" : "isDelete"; }

// A flag may be read as a boolean or as an integer, where anything but 0 is true. Other values,
// such as NULL, count as not set.
std::optional<bool> BoolOf(const entity::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i != 0;
  return std::nullopt;
}

json::array IdArray(const std::vector<std::string>& ids) {
  json::array out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

}  // namespace

Message::Message(std::shared_ptr<db::Client> db) : RecordTable(std::move(db), Kind()) {}

Found Message::Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
                     const Restriction* restriction) const {
  // With no scope there is nothing to narrow by, so the base table's query does the whole work.
  if (restriction == nullptr || restriction->scopes.empty()) return RecordTable::Query(c, project, std::move(option));
  // Callers match the page to status rows by id, so "id" is added even when the projection leaves
  // it out.
  option.project["id"] = 1;
  db::Holder h;
  h.type = &Kind().Table();
  Found out;
  out.count = db().FindFilterAnd(c, project, Kind().TableName(), std::move(option), &h, Within(project, *restriction));
  out.docs.reserve(h.rows.size());
  for (const auto& row : h.rows) out.docs.push_back(ToDoc(row));
  return out;
}

std::vector<Status> Message::Statuses(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                      const std::vector<std::string>& ids) const {
  std::vector<Status> out;
  // An empty list can match nothing, so the query is spared.
  if (ids.empty()) return out;
  db::QueryOption q;
  q.filter = json::object{{"userId", user_id}, {"messageId", json::object{{"$in", IdArray(ids)}}}};
  db::Holder h;
  h.type = &StatusKind().Table();
  db().FindFilter(c, project, StatusKind().TableName(), std::move(q), &h);
  out.reserve(h.rows.size());
  for (const auto& row : h.rows) {
    out.push_back({row.Text("messageId"), BoolOf(row.Get("isRead")), BoolOf(row.Get("isDelete"))});
  }
  return out;
}

void Message::Create(const ctx::Context& c, const std::string& project, const json::object& doc,
                     const std::vector<std::string>& receivers) const {
  const entity::Row row = Kind().ToEntity(doc);
  const std::string id = row.Text("id");
  // The order of the layers matters: the transaction is innermost, so a failed attempt is rolled
  // back before the repair runs the write again, and the error code is put on the failure of each
  // attempt.
  db::WriteRepairingOnce(db(), c, project, {&Kind(), &StatusKind()}, db::RepairColumns::kYes, [&] {
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      db().Transaction([&](db::SimpleClient& tx) {
        // The row is copied into the record, so a second attempt after a repair starts from the
        // same values and the same id.
        std::vector<db::Record> message{{row, &Kind().Table()}};
        tx.Create(c, project, Kind().TableName(), &message);
        // A message without receivers is valid and is stored alone.
        if (receivers.empty()) return;
        std::vector<db::Record> statuses;
        statuses.reserve(receivers.size());
        for (const auto& user_id : receivers) {
          // Thrown inside the transaction, so the message row created above is undone too.
          if (user_id.empty()) throw errors::New400Response(errors::codes::kBlankUserID, "用户id为空");
          entity::Row s;
          s.Set("messageId", id);
          s.Set("userId", user_id);
          // Both flags are written as false and not left out: a filter for false compares with
          // "=", which a NULL column would never satisfy.
          s.Set("isRead", false);
          s.Set("isDelete", false);
          statuses.push_back({std::move(s), &StatusKind().Table()});
        }
        tx.Create(c, project, StatusKind().TableName(), &statuses);
      });
    });
  });
}

// A missing row and a row that is not marked both give false.
bool Message::MarkedDeleted(const ctx::Context& c, const std::string& project, const std::string& id,
                            const std::string& user_id) const {
  db::QueryOption q;
  q.filter = json::object{{"messageId", id}, {"userId", user_id}, {"isDelete", true}};
  return db().Count(c, project, StatusKind().TableName(), std::move(q), &StatusKind().Table()) > 0;
}

void Message::RemoveStatus(const ctx::Context& c, const std::string& project, const std::string& id,
                           const std::string& user_id) const {
  db::QueryOption q;
  q.filter = json::object{{"messageId", id}, {"userId", user_id}};
  db().DeleteFilter(c, project, StatusKind().TableName(), std::move(q));
}

void Message::SetFlag(const ctx::Context& c, const std::string& project, const std::vector<std::string>& ids,
                      const std::string& user_id, Flag flag, bool value) const {
  // Nothing is listed, so no update is sent; an empty page of the marking list ends here.
  if (ids.empty()) return;
  db::QueryOption q;
  q.filter = json::object{{"userId", user_id}, {"messageId", json::object{{"$in", IdArray(ids)}}}};
  // A map row writes false as well; the typed form would skip it as a zero value.
  db::Record r;
  r.row.Set(Column(flag), value);
  db().UpdateFilter(c, project, StatusKind().TableName(), std::move(q), r);
}

// EXISTS (a status row of the user for this message [with the flag]) per scope. Each
// message is checked through the status index on ("messageId", "userId"), so the cost
// follows the messages read, never all the user's status rows (an "id" IN (SELECT ...)
// of them had SQLite collect every one before the first page row).
db::Sql Message::Within(const std::string& project, const Restriction& r) const {
  const std::string statuses = db().QuotedTable(project, StatusKind().TableName());
  // The column carries the full table name so that inside the sub-select it means the outer
  // message row, not the status row called "s".
  const std::string message_id = db().QuotedTable(project, Kind().TableName()) + "." + db().GetField("id");
  db::Sql out;
  // For user "u1" with the scopes "any row" and "isRead false" this gives two EXISTS joined by
  // AND, with the parameters "u1", "u1", false. As a user has one status row per message, all
  // scopes test that same row.
  for (const auto& scope : r.scopes) {
    if (!out.empty()) out.text += " AND ";
    out.text += "EXISTS (SELECT 1 FROM " + statuses + " s WHERE s." + db().GetField("messageId") + " = " + message_id +
                " AND s." + db().GetField("userId") + " = ?";
    // Parameters are added in the order of their question marks, the user first and then the flag
    // value; a change in the text must keep the two in step.
    out.params.emplace_back(r.user_id);
    if (scope) {
      out.text += " AND s." + db().GetField(Column(scope->first)) + " = ?";
      out.params.emplace_back(scope->second);
    }
    out.text += ")";
  }
  return out;
}

std::shared_ptr<Message> NewMessage(std::shared_ptr<db::Client> db) { return std::make_shared<Message>(std::move(db)); }

}  // namespace message::store
