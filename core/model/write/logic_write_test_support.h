// The model logic over the model store on each engine, for the tests of the model writes:
// a role-edit double over an in-memory role list, the stored model read back, and the
// record tables' columns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model/store/layout.h"
#include "core/model/logic_impl.h"
#include "core/model/store/store_test_support.h"
#include "core/role/face/role_edits.h"
#include "lib/entity/kinds.h"

namespace model::testing {

// Roles kept in memory; the updates are recorded.
class RoleEditsDouble : public role::logic::RoleEdits {
 public:
  int64_t Query(const ctx::Context&, const std::string&, const std::string& acting_user, db::QueryOption query,
                std::vector<json::object>* roles) const override {
    acting_users.push_back(acting_user);
    projected = query.project;
    *roles = this->roles;
    return static_cast<int64_t>(roles->size());
  }
  void Update(const ctx::Context&, const std::string&, const std::string& remote_addr,
              const std::string& request_type, const std::string& role_id, const std::string& acting_user,
              const json::object& doc) override {
    updates.push_back(json::object{{"id", role_id}, {"doc", doc}, {"type", request_type},
                                   {"remote", remote_addr}, {"user", acting_user}});
    if (role_id == refused_role) throw errors::New400Response(120230001, "不允许修改超级管理员角色");
  }

  std::vector<json::object> roles;
  std::string refused_role;
  mutable std::vector<std::string> acting_users;
  mutable json::object projected;
  std::vector<json::object> updates;
};

class LogicWriteTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (!client_) return;
    role_edits_ = std::make_shared<RoleEditsDouble>();
    logic_ = MakeLogic(nullptr);
  }

  std::unique_ptr<logic::TableSchema> MakeLogic(std::shared_ptr<mq::MQ> mq) {
    logic::Deps deps;
    deps.store = store_;
    deps.db = client_;
    deps.mq = std::move(mq);
    deps.roles = std::make_shared<testing::EveryoneAdministers>();
    deps.role_edits = role_edits_;
    return std::make_unique<logic::TableSchema>(logic::Settings{"root"}, std::move(deps));
  }

  logic::Caller user_{"u1", "127.0.0.1", "user"};

  std::string Create(std::string_view doc) {
    return std::string(logic_->Create(c_, project_, user_, Doc(doc)).at("InsertedID").get_string());
  }

  // The stored model row as its document, with its feature columns.
  json::object Stored(const std::string& id) {
    json::object row_doc = entity::TableSchema().FromEntity(store_->Get(c_, project_, id));
    return store_->GetDynamic(c_, project_, id, row_doc);
  }

  // A text column of the model's row in `table`.
  std::string RowText(const std::string& id, const std::string& column) {
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    db::Holder h;
    h.type = &entity::TableSchema().Table();
    client_->FindMany(c_, project_, "table", q, &h);
    return h.rows.empty() ? std::string("<none>") : h.rows.front().Text(column);
  }

  // Writes one record into the model's record table; answers the layout it used.
  void PutRecord(const std::string& model_id, const json::object& definition, const json::object& values) {
    entity::TableDesc layout = layout::RecordTable(definition, store_->ColumnLimit());
    std::vector<db::Record> records{db::Record{entity::RowFromJson(layout, values), &layout}};
    client_->Create(c_, project_, model_id, &records);
  }

  // One record of the model's record table as a document, read through the layout.
  json::object GetRecord(const std::string& model_id, const json::object& definition, const std::string& id) {
    entity::TableDesc layout = layout::RecordTable(definition, store_->ColumnLimit());
    entity::Row row = entity::ZeroRow(layout);
    client_->Find(c_, project_, model_id, id, &row, &layout);
    return entity::RowToJson(layout, row);
  }

  bool HasTable(const std::string& table) { return !ColumnKinds(table).empty(); }

  std::shared_ptr<RoleEditsDouble> role_edits_;
  std::unique_ptr<logic::TableSchema> logic_;
};

}  // namespace model::testing
