// The data-point counts over the service's own modules on every engine, for tests: models
// stored through the model routes, records through the record routes, and the per-asset
// rows that hold an asset's own points.
#pragma once

#include <gtest/gtest.h>

#include "core/model/reads.h"
#include "core/permission/reads.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/count/reads.h"

namespace record::count::testing {

using record::write::testing::Doc;

constexpr const char* kPumps = R"({"id":"pumps","title":"Pumps","function":["device","computed"],
    "schema":{"properties":{"name":{"type":"string"}}},
    "device":{"tags":[{"id":"t1","name":"T1"},{"id":"t2","name":"T2"}]},"computed":{"tags":[{"id":"k1","name":"K1"}]}})";
constexpr const char* kValves = R"({"id":"valves","title":"Valves","function":["device"],
    "schema":{"properties":{"name":{"type":"string"}}},"device":{"tags":[{"id":"v1","name":"V1"}]}})";
constexpr const char* kPlain = R"({"id":"plain","title":"Plain","schema":{"properties":{"name":{"type":"string"}}}})";

class TagCountTest : public record::write::testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveUser(kRoot);
    counts_ = logic::NewTagCounts(graph_->Use<model::store::Reads>(), layouts_, permission::store::NewReads(client_));
  }
  void Model(const char* definition) {
    auto r = Call("POST", "/core/t/schema", definition);
    ASSERT_EQ(r.status, 200) << r.body;
    models_[std::string(Doc(definition).at("id").as_string())] = Doc(definition);
  }
  // The asset's own settings, as its per-asset row keeps them (in place of the one its
  // create made).
  void Asset(const std::string& model, const std::string& id, const std::string& device) {
    auto layout = layouts_->AssetLayout(project_, models_.at(model));
    client_->UpdateTable(c_, project_, "table_record", *layout);
    db::QueryOption mine;
    mine.filter = json::object{{"tableInfo", model}, {"tableData", id}};
    client_->DeleteFilter(c_, project_, "table_record", std::move(mine));
    json::object row{{"id", "a-" + id}, {"name", id}, {"tableInfo", model}, {"tableData", id}, {"device", device}};
    std::vector<db::Record> rows{{entity::RowFromJson(*layout, row), layout.get()}};
    client_->Save(c_, project_, "table_record", &rows);
  }
  std::shared_ptr<const logic::TagCounts> counts_;
};


}  // namespace record::count::testing
