// The model store on each engine for the tests, with the reads of what the database holds
// (column kinds) and the saving of a model the way the model flows do it.
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "core/model/write/dashboard_links.h"
#include "core/role/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/sql.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace model::testing {

// Every caller is an administrator: for the tests of the write flows, which are not about
// who may write.
class EveryoneAdministers : public role::logic::Role {
 public:
  json::object AdminRoleCheck(const ctx::Context&, const std::string&, const std::string&) const override {
    return {{"data", true}};
  }
};

// The abstract kind of each column of a table as the database reports its SQL type:
// "string", "int", "float", "bool", "time", "bytes" (or the type itself when unknown).
class StoreTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    caches_ = std::make_shared<layout::LayoutCaches>();
    store_ = std::make_shared<store::TableSchema>(client_, caches_);
    // Project set-up creates the project's database; the model flows find it there.
    client_->CreateDB(project_);
  }

  db::Dialect dialect() const { return client_->dialect(); }

  db::Executor& Raw() {
    if (!engine_) engine_ = db::Engine::Open(ProjectEngineOptions());
    return engine_->Pooled();
  }

  std::map<std::string, std::string> ColumnKinds(const std::string& table) {
    db::Sql q;
    switch (dialect()) {
      case db::Dialect::kSQLite: q = {"SELECT name, type FROM pragma_table_info(?)", {table}}; break;
      case db::Dialect::kPostgres:
        q = {"SELECT column_name AS name, data_type AS type FROM information_schema.columns "
             "WHERE table_schema = ? AND table_name = ?",
             {project_, table}};
        break;
      case db::Dialect::kMySQL:
        q = {"SELECT COLUMN_NAME AS name, DATA_TYPE AS type FROM information_schema.columns "
             "WHERE table_schema = ? AND table_name = ?",
             {project_, table}};
        break;
    }
    static const std::map<std::string, std::string> kKinds = {
        {"text", "string"},   {"longtext", "string"},  {"character varying", "string"}, {"varchar", "string"},
        {"integer", "int"},   {"bigint", "int"},       {"real", "float"},  {"double precision", "float"},
        {"double", "float"},  {"boolean", "bool"},     {"tinyint", "bool"}, {"timestamp without time zone", "time"},
        {"datetime", "time"}, {"blob", "bytes"},       {"bytea", "bytes"}, {"longblob", "bytes"},
    };
    std::map<std::string, std::string> out;
    for (const auto& row : Raw().Query(q)) {
      std::string type = row.Text("type");
      for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      auto it = kKinds.find(type);
      out[row.Text("name")] = it == kKinds.end() ? type : it->second;
    }
    // SQLite keeps times as text; the layout tells them apart.
    return out;
  }

  // Saves a model as the create flow does: migrations, then the row with its links.
  void SaveModel(json::object definition) {
    const std::string id(definition.at("id").get_string());
    store_->layouts().ChangeTableStructStruct(project_, definition);
    store_->layouts().ChangeTableStruct(project_, id, definition);
    if (definition.contains("function")) store_->layouts().ChangeTableRecordStruct(project_, "table_record", definition);
    json::object data = definition;
    layout::DynamicRow row = store_->layouts().GetTableStruct(project_, data, definition);
    store_->writes().CreateWrap(c_, project_, &row, definition, store::Relations::GetTableRelations(definition), {},
                                logic::DashboardLinks(c_, project_, definition));
  }

  std::shared_ptr<layout::LayoutCaches> caches_;
  std::shared_ptr<store::TableSchema> store_;
  std::shared_ptr<db::Engine> engine_;
};

using ::testing_support::CodeOf;
using ::testing_support::Doc;

}  // namespace model::testing
