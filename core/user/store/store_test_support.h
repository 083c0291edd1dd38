// The user store on each engine for the tests, with helpers to put roles, departments,
// users and their links into the project.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/user/store.h"
#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace user::testing {

using ::testing_support::CodeOf;
using ::testing_support::Doc;

// The text of what f throws; empty when it throws nothing.
template <class F>
std::string TextOf(F&& f) {
  // Only exceptions derived from std::exception become text; anything else thrown goes on to the
  // test.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Builds the user store on the client that the engine fixture opens, and offers short ways to fill
// and count tables. Rows go in through the client and not through the store under test, except
// where a test calls the store itself.
class UserStoreTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client there is nothing to build on, and store_ stays null.
    if (!client_) return;
    store_ = std::make_shared<store::User>(client_, store::NewDeptTables(client_));
  }

  // Opens a second engine on the project at first use and keeps it in engine_, so later calls
  // share it and the returned reference stays valid while the fixture lives.
  db::Executor& Raw() {
    if (!engine_) engine_ = db::Engine::Open(ProjectEngineOptions());
    return engine_->Pooled();
  }

  void Exec(const std::string& sql) { Raw().Exec({sql, {}}); }

  // The schema turns the document into a row, so the JSON keys must be those the schema knows.
  void Save(const entity::Schema& kind, std::string_view doc) {
    std::vector<db::Record> rows{{kind.ToEntity(Doc(doc)), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // A model (`model_doc` saved into "table") and its record table of text columns, "id"
  // the key, holding the records (column -> text).
  void SaveModelTable(std::string_view model_doc, const std::vector<std::string>& columns,
                      const std::vector<std::map<std::string, std::string>>& records) {
    Save(entity::TableSchema(), model_doc);
    entity::TableDesc t;
    t.name = Doc(model_doc).at("id").as_string();
    // The key column is added here, so `columns` must not name "id" again, while each record has
    // to give its own "id" text.
    t.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true}};
    for (const auto& column : columns) t.columns.push_back({.name = column, .type = entity::ColumnType::kText});
    client_->CreateTable(c_, project_, t.name, t);
    std::vector<db::Record> rows(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      // A column that a record does not name is left unset in its row.
      for (const auto& [column, text] : records[i]) rows[i].row.Set(column, text);
    }
    client_->Create(c_, project_, t.name, &rows);
  }

  entity::Row UserRow(std::string_view doc) { return entity::UserSchemaNoStruct().ToEntity(Doc(doc)); }

  // Static and without a database: the link is only built here and is stored by whatever write it
  // is handed to.
  static entity::Row RoleLink(std::string user, std::string role) {
    entity::Row r = entity::UserRole().NewRow();
    r.Set("userId", std::move(user));
    r.Set("roleId", std::move(role));
    return r;
  }
  static entity::Row DeptLink(std::string user, std::string dept, std::string table) {
    entity::Row r = entity::UserDept().NewRow();
    r.Set("userId", std::move(user));
    r.Set("departmentId", std::move(dept));
    r.Set("tableId", std::move(table));
    return r;
  }

  // The default empty filter counts the whole table.
  int64_t CountRows(std::string_view table, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, table, std::move(q));
  }

  std::shared_ptr<store::User> store_;
  // Null until Raw is first called.
  std::shared_ptr<db::Engine> engine_;
};

}  // namespace user::testing
