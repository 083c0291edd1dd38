#include "core/permission/store/record_reads.h"

#include <stdexcept>
#include <variant>

#include "core/permission/face/view_scope.h"
#include "core/permission/logic.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace permission::store {

json::object RecordDoc(const entity::Row& row) {
  json::object doc;
  for (const auto& [column, value] : row.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (!text->empty() && (text->front() == '[' || text->front() == '{')) {
        try {
          doc[column] = json::Parse(*text);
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
  db::Holder holder;
  db.FindFilter(c, project, table, std::move(q), &holder);
  std::vector<json::object> docs;
  docs.reserve(holder.rows.size());
  for (const auto& row : holder.rows) docs.push_back(RecordDoc(row));
  return docs;
}

namespace {

class StoredRows : public logic::StoredRecords {
 public:
  explicit StoredRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  db::QueryOption option) const override {
    return ReadDocs(*db_, c, project, table_id, std::move(option));
  }

 private:
  std::shared_ptr<db::Client> db_;
};

class DashboardRows : public logic::DashboardReads {
 public:
  explicit DashboardRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                 db::QueryOption option) const override {
    const entity::Schema& kind = entity::DashboardSchema();
    db::Holder holder;
    holder.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(option), &holder);
    return std::move(holder.rows);
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<logic::StoredRecords> NewStoredRows(std::shared_ptr<db::Client> db) {
  return std::make_shared<StoredRows>(std::move(db));
}

RecordsAsUser::RecordsAsUser(std::shared_ptr<const logic::StoredRecords> stored,
                             std::shared_ptr<const logic::ModelReads> models, std::shared_ptr<db::Client> db,
                             std::string root_user, std::shared_ptr<const logic::TableData> permissions)
    : stored_(std::move(stored)),
      models_(std::move(models)),
      db_(std::move(db)),
      root_(std::move(root_user)),
      permissions_(std::move(permissions)) {}

logic::Records RecordsAsUser::Query(const ctx::Context& c, const logic::InputParam& param) const {
  db::QueryOption q = param.query;
  if (!IsRoot(param.user_id)) {
    if (permissions_ == nullptr) throw errors::NewResponse(501, 501, nullptr, "%s", "按用户权限查询记录尚未实现");
    db::QueryOption model_query;
    model_query.filter = json::object{{"id", param.table_id}};
    model_query.project = json::object{{"permission", 1}, {"function", 1}};
    std::vector<json::object> models = models_->Query(c, param.project_id, std::move(model_query));
    if (models.empty()) return {};
    // The scope (which passes administrators) reads the option as given, whatever text
    // came beside it.
    const logic::ViewScopeInput scope{param.project_id, param.user_id, root_, models.front(),
                                      json::Marshal(q.ToJson())};
    if (!logic::NarrowToView(*permissions_, *db_, c, scope, q)) return {};
  }
  if (!q.project.empty()) q.project["id"] = 1;
  logic::Records out;
  out.records = stored_->Query(c, param.project_id, param.table_id, std::move(q));
  out.total = static_cast<int64_t>(out.records.size());
  return out;
}

logic::Records RecordsAsUser::QueryTableSchema(const ctx::Context& c, const std::string& project,
                                               const std::string& user_id, db::QueryOption option) const {
  if (permissions_ == nullptr) throw errors::NewResponse(501, 501, nullptr, "%s", "按用户权限查询模型尚未实现");
  return permissions_->QueryTableSchema(c, project, user_id, option);
}

std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db) {
  return std::make_shared<DashboardRows>(std::move(db));
}

}  // namespace permission::store
