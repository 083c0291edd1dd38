// The per-asset record logic over the real store on each engine, called as the root user,
// for the tests of the logic and of the workbook update.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/role/reads.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/store/store.h"
#include "core/table_record/write/pair_search.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace table_record::testing {

using ::testing_support::Doc;

using ::testing_support::CodeOf;

// Runs the record logic against a real database client, with every call made as "root". SetUp
// wires one store into both the logic and its pair search, and who_ carries the matching project
// and user. SaveModel and Stored go through the client directly, so a test can prepare and inspect
// rows without the logic under test, while Create takes the path through the logic.
class TableRecordTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // When the base fixture leaves client_ null, the pointers built below stay null too, so the
    // helpers of this class cannot be used in that case.
    if (!client_) return;
    client_->CreateDB(project_);
    layouts_ = model::store::NewRecordLayouts(client_);
    store_ = std::make_shared<store::TableRecord>(client_, layouts_);
    logic::Deps d;
    d.store = store_;
    d.models = model::store::NewReads(client_);
    d.admins = role::store::NewAdministrators(client_);
    d.search = std::make_shared<logic::PairSearch>(store_, "root");
    d.root_user = "root";
    logic_ = std::make_shared<logic::TableRecord>(std::move(d));
    who_.project = project_;
    who_.user_id = "root";
  }

  // The model row and its record table, with assets.
  void SaveModel(const json::object& definition, const std::vector<json::object>& assets = {}) {
    std::vector<db::Record> rows{{entity::TableSchema().ToEntity(definition), &entity::TableSchema().Table()}};
    client_->Save(c_, project_, "table", &rows);
    const std::string id(definition.at("id").get_string());
    // The record table has to fit the definition before asset rows go in, because they are saved
    // into a table named by the model's id.
    layouts_->WidenRecordTable(project_, id, definition);
    auto layout = layouts_->RecordLayout(project_, definition);
    for (const json::object& a : assets) {
      // The record holds only a raw pointer to the layout; the shared pointer above keeps it alive
      // through each Save.
      std::vector<db::Record> r{{entity::RowFromJson(*layout, a), layout.get()}};
      client_->Save(c_, project_, id, &r);
    }
  }

  // The stored rows of "table_record" as documents of text columns.
  std::vector<json::object> Stored(const json::object& filter = {}) {
    db::QueryOption q;
    q.filter = filter;
    // Ordering by id makes the result independent of the order in which a test saved its rows.
    q.sort["id"] = 1;
    db::Holder h;
    client_->FindFilter(c_, project_, store::kTable, q, &h);
    std::vector<json::object> out;
    for (const auto& r : h.rows) {
      json::object d;
      for (const auto& [k, v] : r.values) {
        // A value that is neither text nor null leaves no key at all, so a number column is absent
        // from the document, not null.
        if (const auto* s = std::get_if<std::string>(&v)) d[k] = *s;
        else if (entity::IsNull(v)) d[k] = nullptr;
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  json::object Create(std::string_view doc) {
    json::object d = Doc(doc);
    return logic_->Create(c_, who_, d);
  }

  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<store::TableRecord> store_;
  std::shared_ptr<logic::TableRecord> logic_;
  logic::Caller who_;
};

}  // namespace table_record::testing
