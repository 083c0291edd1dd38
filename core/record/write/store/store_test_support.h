// The record store on each engine for the tests: a project with models saved as the model
// writes leave them (the model row in "table", the record table made from the definition).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/record/reads.h"
#include "core/record/write/store.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace record::write::testing {

using ::testing_support::Doc;

using ::testing_support::CodeOf;

class RecordStoreTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    layouts_ = model::store::NewRecordLayouts(client_);
    store_ = std::make_shared<store::TableData>(client_, layouts_);
    reads_ = std::make_shared<record::store::Reads>(client_, layouts_);
  }

  // The model row and its record table.
  void SaveModel(const json::object& definition) {
    std::vector<db::Record> rows{{entity::TableSchema().ToEntity(definition), &entity::TableSchema().Table()}};
    client_->Save(c_, project_, "table", &rows);
    models_[std::string(definition.at("id").get_string())] = definition;
    layouts_->WidenRecordTable(project_, std::string(definition.at("id").get_string()), definition);
  }

  // Rows of a table as documents of every column, sorted by `order`.
  // The link tables and the record tables of saved models read typed.
  std::vector<json::object> Rows(const std::string& table, const json::object& filter = {},
                                 const std::string& order = "id") {
    db::QueryOption q;
    q.filter = filter;
    q.sort[order] = 1;
    db::Holder h;
    std::shared_ptr<const entity::TableDesc> layout;
    if (table == "table_data_focus") {
      h.type = &entity::TableDataStatusFocus().Table();
    } else if (table == "table_record_schema") {
      h.type = &entity::TableDataParent().Table();
    } else if (auto it = models_.find(table); it != models_.end()) {
      layout = layouts_->RecordLayout(project_, it->second);
      h.type = layout.get();
    }
    client_->FindFilter(c_, project_, table, q, &h);
    std::vector<json::object> out;
    for (const auto& r : h.rows) {
      json::object d;
      for (const auto& [k, v] : r.values) {
        if (const auto* s = std::get_if<std::string>(&v)) d[k] = *s;
        else if (const auto* b = std::get_if<bool>(&v)) d[k] = *b;
        else if (const auto* i = std::get_if<int64_t>(&v)) d[k] = *i;
        else if (const auto* f = std::get_if<double>(&v)) d[k] = *f;
        else if (entity::IsNull(v)) d[k] = nullptr;
        else d[k] = "<other>";
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<store::TableData> store_;
  std::shared_ptr<record::store::Reads> reads_;
  std::map<std::string, json::object> models_;
};

}  // namespace record::write::testing
