/*
 * Answers the department logic's questions about stored records. A model's document is read by id
 * from the model table, while the departments of records are worked out by the permission store's
 * data access from the model the caller passes in. Both go through the same SQL client.
 */
#include "core/app/stores/record_departments.h"

#include "core/permission/store/store.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace app {

namespace {

class TableDataDepartments : public dept::logic::RecordDepartments {
 public:
  // `db_` is declared before `table_data_` and so is initialised first: it copies the pointer
  // before the move empties it. Swapping the two declarations would break this.
  explicit TableDataDepartments(std::shared_ptr<db::Client> db) : db_(db), table_data_(std::move(db)) {}

  std::optional<json::object> Model(const ctx::Context& c, const std::string& project,
                                    const std::string& model_id) const override {
    const entity::Schema& kind = entity::TableSchema();
    entity::Row row;
    // An unknown model id is an empty optional, not an error.
    if (!db_->FindByID(c, project, kind.TableName(), model_id, &row, &kind.Table())) return std::nullopt;
    return kind.FromEntity(row);
  }

  std::vector<std::string> Departments(const ctx::Context& c, const std::string& project, const json::array& ids,
                                       const json::object& model) const override {
    return table_data_.QueryTableDataDept(c, project, ids, model);
  }

 private:
  std::shared_ptr<db::Client> db_;
  permission::store::TableData table_data_;
};

}  // namespace

std::shared_ptr<dept::logic::RecordDepartments> NewRecordDepartments(std::shared_ptr<db::Client> db) {
  return std::make_shared<TableDataDepartments>(std::move(db));
}

std::shared_ptr<frame::Module> NewRecordDepartmentsModule(frame::Graph& graph) {
  graph.Offer<dept::logic::RecordDepartments>(NewRecordDepartments(graph.db));
  return std::make_shared<frame::Module>();
}

}  // namespace app
