// The log's data access: the store under the save rule, and the read of one entry with the
// records it names.
#include <variant>
#include <vector>

#include "core/frame/errors.h"
#include "core/oplog/entries.h"
#include "core/oplog/errors.h"
#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "core/setting/reads.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/text_seam.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "platform/ops/operations.h"

namespace oplog::logic {

// The row is moved into the record list for the save and moved back on success and failure alike,
// so the caller still holds the entry, with its id, after a throw.
void InsertEntry(const ctx::Context& c, std::string_view project, db::Client& db, entity::Row& row) {
  if (row.Text("id").empty()) row.Set("id", crypto::NewObjectID());
  const auto& kind = entity::LogSchema();
  std::vector<db::Record> rows(1);
  rows.front().row = std::move(row);
  rows.front().type = &kind.Table();
  try {
    db.Save(c, project, kind.TableName(), &rows);
  } catch (...) {
    row = std::move(rows.front().row);
    throw;
  }
  row = std::move(rows.front().row);
}

// The same hand-over as InsertEntry, but through the client or transaction the caller passes in.
// It sets no id itself, unlike InsertEntry.
void InsertEntryOn(const ctx::Context& c, std::string_view project, db::SimpleClient& tx, entity::Row& row) {
  const auto& kind = entity::LogSchema();
  std::vector<db::Record> rows{{std::move(row), &kind.Table()}};
  const auto restore = [&] { row = std::move(rows.front().row); };
  try {
    tx.Create(c, project, kind.TableName(), &rows);
  } catch (...) {
    // The row must be back in the caller's hands before the exception leaves, since the record
    // list is destroyed with this frame.
    restore();
    throw;
  }
  restore();
}

int64_t CountEntries(const ctx::Context& c, std::string_view project, db::Client& db) {
  // The empty option selects every row, whatever its type.
  return db.Count(c, project, entity::LogSchema().TableName(), {});
}

// Works on the finished document, in place. A relation that is still a plain id, or is absent, has
// nothing to strip and is left as it is.
void DropUserSecrets(json::object& entry) {
  for (const char* relation : {"user", "userops", "confirmUser"}) {
    if (auto* u = entry.if_contains(relation); u && u->is_object()) {
      for (const char* key : {"password", "old_password", "new_password", "password2", "oldPwdList"}) {
        u->get_object().erase(key);
      }
    }
  }
}

// Looks for an item of the "server" array with this exact name: {"server": [{"name": "warning"}]}
// answers true for "warning" and false for "flow". No document, no such array, or items of another
// shape count as not deployed.
bool ServiceDeployed(const json::object* dependency, std::string_view name) {
  if (!dependency) return false;
  const json::value* servers = dependency->if_contains("server");
  if (!servers || !servers->is_array()) return false;
  for (const auto& s : servers->get_array()) {
    const json::value* n = s.is_object() ? s.get_object().if_contains("name") : nullptr;
    if (n && n->is_string() && n->get_string() == name) return true;
  }
  return false;
}

// Needs no schema: each value is converted by the kind it holds, so it also suits records of
// user-defined models. Empty values become null and times become RFC 3339 text.
json::object RecordDocument(const entity::Row& row) {
  json::object doc;
  for (const auto& [column, value] : row.values) {
    std::visit(
        [&, key = column](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            doc[key] = nullptr;
          } else if constexpr (std::is_same_v<V, entity::Time>) {
            doc[key] = entity::seam::FormatRfc3339(v);
          } else {
            doc[key] = v;
          }
        },
        value);
  }
  return doc;
}

// The default for logs that cannot use a user read beforehand: the row is ignored and Document
// does all the reading. StoredLog overrides it to save that read.
json::object Log::DocumentWithUser(const ctx::Context& c, std::string_view project, entity::Row row,
                                   const std::optional<entity::Row>&) const {
  return Document(c, project, std::move(row));
}

namespace {

// A missing table reads as no row.
std::optional<entity::Row> ReadOne(db::Client& db, const ctx::Context& c, std::string_view project,
                                   const entity::Schema& kind, std::string_view id) {
  db::Holder h;
  h.type = &kind.Table();
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  db.FindFilter(c, project, kind.TableName(), std::move(q), &h);
  // No row is an ordinary answer here; callers choose what stands in for it, an empty record or
  // the id alone.
  if (h.rows.empty()) return std::nullopt;
  return std::move(h.rows.front());
}

}  // namespace

std::optional<entity::Row> ReadEntryUser(const ctx::Context& c, std::string_view project, db::Client& db,
                                         std::string_view id) {
  return ReadOne(db, c, project, entity::UserSchema(), id);
}

namespace {

// Stands in for a record that was not or could not be read, so the document still tells which one
// the entry names.
entity::Row IdOnly(const std::string& id) {
  entity::Row row;
  row.Set("id", id);
  return row;
}

// The log over one database. Get finds the row in `table_`, and Get, Document and DocumentWithUser
// then all end in Documented, which attaches the named records, converts the row and strips the
// user secrets. Create does not use `table_`, since InsertEntry writes to the log schema's own
// table.
class StoredLog : public Log {
 public:
  StoredLog(std::shared_ptr<db::Client> db, Relations relations, std::string table)
      : db_(std::move(db)), relations_(std::move(relations)), table_(std::move(table)) {}

  void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const override {
    if (row == nullptr) throw errors::New400Response(frame::codes::kNoRow, "");
    // Set before the save rule is asked, so the caller's row has an id even when its type is not
    // stored. Having an id is therefore no sign that the entry exists.
    if (row->Text("id").empty()) row->Set("id", crypto::NewObjectID());
    // Reads the settings anew for each entry, so a changed rule holds from the next one on.
    if (!TypeIsSaved(c, project, row->Text("type"), *db_)) return;
    InsertEntry(c, project, *db_, *row);
  }

  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override {
    db::Holder h;
    h.type = &entity::LogSchema().Table();
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    db_->FindFilter(c, project, table_, std::move(q), &h);
    // A row without an id counts as no entry.
    if (h.rows.empty() || h.rows.front().Text("id").empty()) return std::nullopt;
    std::optional<entity::Row> row = std::move(h.rows.front());
    return Document(c, project, std::move(*row));
  }

  json::object Document(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    return Documented(c, project, std::move(row), nullptr);
  }

  json::object DocumentWithUser(const ctx::Context& c, std::string_view project, entity::Row row,
                                const std::optional<entity::Row>& user) const override {
    return Documented(c, project, std::move(row), &user);
  }

 private:
  // `user` has three states: a null pointer means the caller has not read the acting user, a
  // pointer to an empty optional means it looked and found none, and otherwise it points to the
  // row. Only the first leads to a read here.
  json::object Documented(const ctx::Context& c, std::string_view project, entity::Row row,
                          const std::optional<entity::Row>* user) const {
    // What a read of the row carries: its columns alone.
    row.related.clear();
    row.carried.clear();
    Attach(c, project, row, user);
    json::object doc = entity::LogSchema().FromEntity(row);
    // Has to follow Attach and the conversion, because the attached user rows are what bring the
    // secret columns into the document.
    DropUserSecrets(doc);
    return doc;
  }

  // The records the entry names, each found or as an empty record; the warning and the
  // flow from their services when the deployment has them, else their id alone. The
  // acting user is `user` when the caller has read it.
  void Attach(const ctx::Context& c, std::string_view project, entity::Row& row,
              const std::optional<entity::Row>* user) const {
    // The "table" column holds a model's id, which is also the name of the table its records are
    // in. An entry with table "m1" and tableData "r7" thus reads row r7 of table m1.
    if (const std::string model_id = row.Text("table"); !model_id.empty()) {
      std::optional<entity::Row> model = ReadOne(c, project, entity::TableSchema(), model_id);
      // An entry whose model is gone reads with no record.
      if (const std::string record_id = row.Text("tableData"); model && !record_id.empty()) {
        db::Holder h;
        // The holder gets no type, as the columns depend on the model; RecordDocument then goes by
        // the values alone.
        db::QueryOption q;
        q.filter = json::object{{"id", record_id}};
        db_->FindFilter(c, project, model_id, std::move(q), &h);
        if (!h.rows.empty()) row.carried["tableData"] = RecordDocument(h.rows.front());
        else row.carried.erase("tableData");
      }
      // Set for a missing model too, so that "table" reads as an empty record and not as the bare
      // id.
      row.SetRelated("table", model.value_or(entity::Row()));
    }
    for (const char* relation : {"confirmUser", "user"}) {
      const std::string user_id = row.Text(relation);
      if (user_id.empty()) continue;
      // Only the acting user can be handed in; the confirming user is read in either case.
      if (user && std::string_view(relation) == "user") {
        row.SetRelated(relation, user->value_or(entity::Row()));
        continue;
      }
      row.SetRelated(relation, ReadEntryUser(c, project, *db_, user_id).value_or(entity::Row()));
    }
    // The relation's name is also the service name looked up in the dependency document, so the
    // two must stay equal.
    AttachRemote(c, project, row, "warning", frame::codes::kWarningsUnread);
    AttachRemote(c, project, row, "flow", codes::kFlowsUnread);
    if (const std::string dashboard = row.Text("dashboard"); !dashboard.empty()) {
      row.SetRelated("dashboard", ReadOne(c, project, entity::DashboardSchema(), dashboard).value_or(entity::Row()));
    }
    if (const std::string report = row.Text("report"); !report.empty()) {
      std::optional<entity::Row> found;
      // Only the report's read is caught. A failed read of the model, its record, a user or the
      // dashboard fails the whole document.
      try {
        found = ReadOne(c, project, entity::ReportSchema(), report);
      } catch (const std::exception&) {
        // An unreadable report is its id alone.
      }
      // A report that is gone is treated like one that failed to read: both keep the id, where a
      // missing dashboard becomes an empty record.
      row.SetRelated("report", found ? std::move(*found) : IdOnly(report));
    }
  }

  // `relation` serves as the entry's column, the service name and the choice between the two
  // calls, so only "warning" and "flow" fit; anything but "warning" is handled as a flow.
  void AttachRemote(const ctx::Context& c, std::string_view project, entity::Row& row, const char* relation,
                    int64_t code) const {
    const std::string id = row.Text(relation);
    if (id.empty()) return;
    // Asked again for each entry, so a service listed later is used without rebuilding the log.
    const std::shared_ptr<const json::object> dependency =
        relations_.dependency ? relations_.dependency->Get() : nullptr;
    if (!relations_.platform || !ServiceDeployed(dependency.get(), relation)) {
      row.SetRelated(relation, IdOnly(id));
      return;
    }
    json::value doc;
    // Gives a failure of either service the code of its relation, so callers can tell warnings
    // from flows.
    errors::WithCode(code, [&] {
      const std::string p(project);
      platform::ops::Operations ops = *relations_.platform;  // a copy holds only the services seam
      if (std::string_view(relation) == "warning") {
        ops.GetWarn(c, p, "", id, &doc);
      } else {
        ops.GetFlow(c, p, id, &doc);
      }
    });
    // A reply that is no object attaches nothing, and the row keeps the id it had.
    if (!doc.is_object()) return;
    const auto& kind = std::string_view(relation) == "warning" ? entity::WarningSchema() : entity::FlowSchema();
    row.SetRelated(relation, kind.ToEntity(doc.get_object()));
  }

  std::optional<entity::Row> ReadOne(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                     std::string_view id) const {
    // The qualified name is needed: inside the class a plain ReadOne finds this member and not the
    // function above.
    return oplog::logic::ReadOne(*db_, c, project, kind, id);
  }

  std::shared_ptr<db::Client> db_;
  Relations relations_;
  std::string table_;
};

}  // namespace

// With the header's default relations both pointers are null, so warnings and flows read as ids
// and no service is called.
std::shared_ptr<Log> NewLog(std::shared_ptr<db::Client> db, Relations relations, std::string table) {
  return std::make_shared<StoredLog>(std::move(db), std::move(relations), std::move(table));
}

}  // namespace oplog::logic
