// The record reads on each engine: records typed by their layout with only the selected
// columns, the settings of their per-asset rows, one record, and the per-asset rows with
// the model row they belong to.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/permission/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"

namespace permission {
namespace {

// Builds a table description from name and kind pairs; the column called "id" becomes the primary
// key.
std::shared_ptr<const entity::TableDesc> Layout(const std::string& table,
                                                std::initializer_list<std::pair<const char*, entity::ValueKind>> cols) {
  entity::LayoutBuilder b(table);
  for (const auto& [name, kind] : cols) {
    entity::Column c;
    c.name = name;
    c.value_kind = kind;
    c.type = entity::LayoutBuilder::TypeOf(kind);
    c.primary_key = std::string_view(name) == "id";
    if (c.primary_key) c.size = 64;
    b.Add(std::move(c));
  }
  return std::make_shared<const entity::TableDesc>(b.Build());
}

// Sets up one model, "pump", with four records and per-asset rows chosen to differ: valid JSON,
// empty text, text that is not JSON, a row of another model and a row whose model does not exist.
class RecordReadsTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The base class may leave no client, in which case there is nothing to fill.
    if (!client_) return;
    client_->CreateDB(project_);
    using K = entity::ValueKind;
    model_.id = "pump";
    model_.records = Layout("pump", {{"id", K::kText}, {"name", K::kText}, {"off", K::kBool}, {"level", K::kInt}});
    model_.assets = Layout("table_record", {{"id", K::kText}, {"name", K::kText}, {"tableInfo", K::kText},
                                            {"tableData", K::kText}, {"device", K::kText}, {"computed", K::kText}});
    // The tables must exist before the rows are saved into them below.
    client_->UpdateTable(c_, project_, "pump", *model_.records);
    client_->UpdateTable(c_, project_, "table_record", *model_.assets);
    const auto& models = entity::TableSchema();
    client_->UpdateTable(c_, project_, models.TableName(), models.Table());
    // Only "pump" gets a model row, which is what makes "gone" a model that cannot be found.
    entity::Row m = models.NewRow();
    m.Set("id", std::string("pump"));
    m.Set("title", std::string("泵"));
    Save(std::string(models.TableName()), models.Table(), {m});

    std::vector<entity::Row> records;
    for (int i = 1; i <= 4; ++i) {
      entity::Row r;
      r.Set("id", "p" + std::to_string(i));
      r.Set("name", "P" + std::to_string(i));
      // True for even numbers, so p2 and p4 are off; the level equals the number in the id.
      r.Set("off", i % 2 == 0);
      r.Set("level", int64_t{i});
      records.push_back(std::move(r));
    }
    Save("pump", *model_.records, records);
    // The row r9 names the record p4 but the model "other", so it must not supply settings to the
    // pump's p4.
    Save("table_record", *model_.assets,
         {Asset("r1", "pump", "p1", R"({"ip":"1"})", R"({"tags":[]})"), Asset("r2", "pump", "p2", "", ""),
          Asset("r3", "pump", "p3", "not json", ""), Asset("r9", "other", "p4", R"({"ip":"other"})", ""),
          Asset("rg", "gone", "g1", R"({"ip":"g"})", "")});
  }

  // The name repeats the id, which lets expected documents be written from the id alone.
  static entity::Row Asset(const std::string& id, const std::string& model, const std::string& record,
                           const std::string& device, const std::string& computed) {
    entity::Row a;
    a.Set("id", id);
    a.Set("name", id);
    a.Set("tableInfo", model);
    a.Set("tableData", record);
    a.Set("device", device);
    a.Set("computed", computed);
    return a;
  }
  void Save(const std::string& table, const entity::TableDesc& desc, std::vector<entity::Row> rows) {
    std::vector<db::Record> records;
    // A record carries a pointer to the description, so `desc` must outlive the Save call.
    for (auto& r : rows) records.push_back({std::move(r), &desc});
    client_->Save(c_, project_, table, &records);
  }
  // Lets the tests look documents up without relying on row order. Documents with the same id
  // collapse into one, so the size checks also show that the ids are distinct; a document without
  // "id" makes at() throw.
  static std::map<std::string, json::object> ById(const std::vector<json::object>& docs) {
    std::map<std::string, json::object> out;
    for (const auto& d : docs) out[std::string(d.at("id").get_string())] = d;
    return out;
  }

  store::ModelTables model_;
};

TEST_P(RecordReadsTest, QueryAttachesTheProjectedSettings) {
  auto reads = store::NewReads(client_);
  db::QueryOption q;
  // "id" is not selected here, yet the expected document holds it, because Query adds it to match
  // the per-asset rows.
  q.project = {{"name", 1}, {"_settings.device", 1}};
  const auto page = reads->Query(c_, project_, model_, q);
  auto by_id = ById(page.records);
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id["p1"], json::Parse(R"({"id":"p1","name":"P1","_settings":{"device":{"ip":"1"}}})"))
      << "only the selected columns, only the projected feature";
  EXPECT_EQ(by_id["p2"].at("_settings"), json::Parse(R"({"device":{}})")) << "the empty text";
  EXPECT_EQ(by_id["p3"].at("_settings"), json::Parse(R"({"device":"not json"})")) << "kept as stored";
  EXPECT_FALSE(by_id["p4"].contains("_settings")) << "the row of another model's record";

  db::QueryOption count;
  count.filter = {{"off", true}};
  count.with_count = true;
  // Asks for the count without the rows: p2 and p4 are off, so the total is 2 while the page stays
  // empty.
  count.without_body = true;
  const auto counted = reads->Query(c_, project_, model_, count);
  EXPECT_EQ(counted.total, 2);
  EXPECT_TRUE(counted.records.empty());

  db::QueryOption typed;
  // The levels 3 and 4 pass the filter, and the ascending sort puts p3 first. With no projection
  // the whole record comes back, and no "_settings", as no feature was named.
  typed.filter = {{"level", json::object{{"$gte", 3}}}};
  typed.sort = {{"level", 1}};
  const auto rows = reads->Query(c_, project_, model_, typed).records;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(json::Marshal(rows[0]), json::Marshal(json::Parse(R"({"id":"p3","name":"P3","off":false,"level":3})")))
      << "typed by the layout";
}

TEST_P(RecordReadsTest, GetAndAssetRows) {
  auto reads = store::NewReads(client_);
  const auto p1 = reads->Get(c_, project_, model_, "p1");
  ASSERT_TRUE(p1);
  // Get takes no projection, so "computed" appears beside "device".
  EXPECT_EQ(p1->at("_settings"), json::Parse(R"({"device":{"ip":"1"},"computed":{"tags":[]}})"));
  // The only per-asset row naming p4 is under "other"; Get answers an empty object where Query
  // leaves the key out.
  EXPECT_EQ(reads->Get(c_, project_, model_, "p4")->at("_settings"), json::object()) << "no row of its own";
  EXPECT_FALSE(reads->Get(c_, project_, model_, "nothing"));

  db::QueryOption q;
  // One record id belongs to a known model and one to a missing model, so r1 and rg come back and
  // show both outcomes for "tableInfo".
  q.filter = {{"tableData", json::array{"p1", "g1"}}};
  // Only "device" is named, so "computed" must be absent from the document expected for r1.
  const auto by_id = ById(reads->QueryAssets(c_, project_, q, {"device"}).records);
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id.at("r1"), json::Parse(R"({"id":"r1","name":"r1","tableData":"p1","device":{"ip":"1"},)"
                                        R"("tableInfo":{"id":"pump","title":"泵"}})"));
  EXPECT_FALSE(by_id.at("rg").contains("tableInfo")) << "its model is gone";

  db::QueryOption count;
  // Finds r9 although its model is "other": QueryAssets applies the caller's filter alone and does
  // not limit rows to one model.
  count.filter = {{"tableData", "p4"}};
  count.without_body = true;
  EXPECT_EQ(reads->QueryAssets(c_, project_, count, {"device"}).total, 1);
}

// Parameterized tests run only once instantiated, so this line is what makes the cases above
// execute.
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordReadsTest);

}  // namespace
}  // namespace permission
