/*
 * Answers record and model queries for one configured root user and refuses other users before
 * anything is read. Records come straight from the model's table through the SQL client and are
 * decoded into documents; the model list comes from the model reads passed in at construction.
 * Dashboard rows are read beside this, typed by their schema and without a user check.
 */
#include "core/permission/store/root_reads.h"

#include <stdexcept>
#include <variant>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace permission::store {

json::object RecordDoc(const entity::Row& row) {
  json::object doc;
  for (const auto& [column, value] : row.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      // The emptiness test must come first, since front() on an empty string is undefined.
      if (!text->empty() && (text->front() == '[' || text->front() == '{')) {
        try {
          doc[column] = json::Parse(*text);
          // Reached only when parsing succeeded. A text such as "{name}" that merely looks like
          // JSON throws, skips this line and is stored as text below.
          continue;
        } catch (const std::exception&) {
        }
      }
      doc[column] = *text;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      doc[column] = *b;
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      doc[column] = *i;
    } else if (const auto* d = std::get_if<double>(&value)) {
      doc[column] = *d;
    } else if (entity::IsNull(value)) {
      doc[column] = nullptr;
    }
  }
  return doc;
}

std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& table, db::QueryOption q) {
  // The holder gets no table description here, so the kinds RecordDoc sees are those the client
  // delivers by itself.
  db::Holder holder;
  db.FindFilter(c, project, table, std::move(q), &holder);
  std::vector<json::object> docs;
  docs.reserve(holder.rows.size());
  for (const auto& row : holder.rows) docs.push_back(RecordDoc(row));
  return docs;
}

namespace {

class RootRecords : public logic::RecordQuery {
 public:
  RootRecords(std::shared_ptr<db::Client> db, std::shared_ptr<const logic::ModelReads> models, std::string root)
      : db_(std::move(db)), models_(std::move(models)), root_(std::move(root)) {}

  logic::Records Query(const ctx::Context& c, const logic::InputParam& param) const override {
    // The check stands before the read because no permission filter is added to the query further
    // down.
    CheckRoot(param.user_id);
    db::QueryOption q = param.query;
    // A selection such as {"name": 1} becomes {"name": 1, "id": 1}, so the documents can be told
    // apart. An empty selection is left alone: adding "id" would turn it into a selection of "id"
    // only.
    if (!q.project.empty()) q.project["id"] = 1;
    logic::Records out;
    out.records = ReadDocs(*db_, c, param.project_id, param.table_id, std::move(q));
    // The total is the number of documents in this answer, not a separate count by the database.
    out.total = static_cast<int64_t>(out.records.size());
    return out;
  }
  logic::Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  db::QueryOption option) const override {
    CheckRoot(user_id);
    logic::Records out;
    out.records = models_->Query(c, project, std::move(option));
    out.total = static_cast<int64_t>(out.records.size());
    return out;
  }

 private:
  void CheckRoot(const std::string& user_id) const {
    // An empty root id refuses everybody. Without that test, a service with no root configured
    // would accept a request whose user id is empty too.
    if (root_.empty() || user_id != root_) {
      throw errors::NewResponse(501, 501, nullptr, "%s", "按用户权限查询记录尚未实现");
    }
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const logic::ModelReads> models_;
  std::string root_;
};

class DashboardRows : public logic::DashboardReads {
 public:
  explicit DashboardRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                 db::QueryOption option) const override {
    const entity::Schema& kind = entity::DashboardSchema();
    db::Holder holder;
    // Set before the read, since the client takes the description from the holder.
    holder.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(option), &holder);
    return std::move(holder.rows);
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<logic::RecordQuery> NewRootRecords(std::shared_ptr<db::Client> db,
                                                   std::shared_ptr<const logic::ModelReads> models,
                                                   std::string root_user) {
  return std::make_shared<RootRecords>(std::move(db), std::move(models), std::move(root_user));
}

std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db) {
  return std::make_shared<DashboardRows>(std::move(db));
}

}  // namespace permission::store
