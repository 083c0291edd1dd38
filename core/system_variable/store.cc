/*
 * Keeps system variables as rows of one table in each project's database, converting between
 * documents and rows through the entity schema. The writes check no name or uid themselves; the
 * two counts and UIDHolder let callers ask beforehand. DeleteVariableByTx stands apart from the
 * class and works on the caller's transaction.
 */
#include "core/system_variable/store.h"

#include <utility>

#include "core/system_variable/reads.h"
#include "lib/db/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/kinds.h"

namespace system_variable::store {

namespace {

const entity::Schema& Kind() { return entity::SystemVariableSchema(); }

class SqlSystemVariable : public SystemVariable {
 public:
  explicit SqlSystemVariable(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  int64_t CountID(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
  }

  // The variable's own row is left out: saving "a1" under its unchanged name counts 0, and another
  // row with that name makes it 1.
  int64_t CountName(const ctx::Context& c, const std::string& project, const std::string& id,
                    const std::string& name) const override {
    db::QueryOption q;
    q.filter = json::object{{"name", name}, {"id", json::object{{"$ne", id}}}};
    return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
  }

  std::optional<std::string> UIDHolder(const ctx::Context& c, const std::string& project, const std::string& id,
                                       const std::string& uid) const override {
    db::QueryOption q;
    q.filter = json::object{{"uid", uid}, {"id", json::object{{"$ne", id}}}};
    q.project = json::object{{"id", 1}};
    q.limit = 1;
    db::Holder h;
    h.type = &Kind().Table();
    db_->FindFilter(c, project, Kind().TableName(), std::move(q), &h);
    if (h.rows.empty()) return std::nullopt;
    return h.rows.front().Text("id");
  }

  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override {
    // A projection of "icon" and "value" becomes value, id, name, uid and type, since the erase
    // comes last.
    for (const char* key : {"id", "name", "uid", "type"}) option.project[key] = 1;
    option.project.erase("icon");
    db::Holder h;
    h.type = &Kind().Table();
    Found out;
    out.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
    out.docs.reserve(h.rows.size());
    for (const auto& row : h.rows) out.docs.push_back(Kind().FromEntity(row));
    return out;
  }

  std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                  const std::string& id) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table())) return std::nullopt;
    return Kind().FromEntity(row);
  }

  void Create(const ctx::Context& c, const std::string& project, const json::object& doc) override {
    std::vector<db::Record> rows{{Kind().ToEntity(doc), &Kind().Table()}};
    db_->Save(c, project, Kind().TableName(), &rows);
  }

  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              const json::object& doc) override {
    db::Record r{Kind().ToEntity(doc), &Kind().Table()};
    // The update skips empty values, which keeps the stored creation time even if doc brings one.
    // By the same rule a field emptied in doc leaves its column as it was; clearing one takes
    // Replace.
    r.row.Set("createTime", entity::Value());
    db_->UpdateByID(c, project, Kind().TableName(), id, r);
  }

  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, const json::object& doc,
               const json::object& stored) override {
    db::Record r{Kind().ToEntity(doc), &Kind().Table()};
    // Every column is written here, so without this line doc's creation time, or none, would
    // overwrite the stored one. Converting stored as well gives the value in row form.
    r.row.Set("createTime", Kind().ToEntity(stored).Get("createTime"));
    db_->ReplaceByID(c, project, Kind().TableName(), id, r);
  }

  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) override {
    db_->DeleteByID(c, project, Kind().TableName(), id);
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<SystemVariable> NewSystemVariable(std::shared_ptr<db::Client> db) {
  return std::make_shared<SqlSystemVariable>(std::move(db));
}

// Goes straight to the table, so none of the logic layer's work around a delete runs here, and the
// removal takes effect with the caller's commit.
void DeleteVariableByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, const std::string& id) {
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  tx.DeleteFilter(c, project, Kind().TableName(), std::move(q));
}

}  // namespace system_variable::store
