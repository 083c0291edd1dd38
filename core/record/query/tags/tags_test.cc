// The data points and commands of an asset: the timeout and merge rules as tables, and the
// read itself on every engine with real Redis, over a double of the model documents.
#include <gtest/gtest.h>

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/app/testing/record_query_front_test_support.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/tags/tags.h"
#include "core/record/write/store.h"
#include "lib/db/client.h"
#include "lib/entity/layout.h"
#include "lib/redis/client.h"

namespace record::query {
namespace {

using testing::Doc;

// 12.9 is cut to 12, and three intervals of 2.5 make 7.5, cut to 7. A timeout of 0 is a given
// value and does not fall back to the interval.
TEST(DeviceTimeout, FromTheNetworkTimeoutElseThreeIntervals) {
  const struct {
    const char* device;
    std::optional<int64_t> want;
  } cases[] = {
      {R"({"settings":{"network":{"timeout":12.9}}})", 12},
      {R"({"settings":{"network":{"timeout":0}}})", 0},
      {R"({"settings":{"network":{},"interval":2.5}})", 7},
      {R"({"settings":{"interval":5}})", std::nullopt},  // no network document: another decides
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The document is held in a local, since the function takes a pointer to it.
    const json::object device = Doc(c.device);
    EXPECT_EQ(logic::DeviceTimeoutOf(&device), c.want) << c.device;
  }
}

TEST(PointLists, AppendKeepsTheFirstMergeLaysOver) {
  json::array points = json::Parse(R"([{"id":"t1","name":"model","unit":"m"}])").as_array();
  const json::array tags = json::Parse(R"([{"id":"t1","name":"","unit":"cm"},{"id":"t2","name":"own"},{"name":"no id"}])")
                               .as_array();
  // Both functions change the list in place, so appending works on a copy and merging starts from
  // the same untouched points.
  json::array appended = points;
  logic::AppendPoints(appended, &tags, 9);
  // t1 is already in the list and stays as it was, t2 is new and takes the timeout 9, and the tag
  // without an id is dropped.
  EXPECT_EQ(json::Marshal(appended), R"([{"id":"t1","name":"model","unit":"m"},{"id":"t2","name":"own","timeout":9}])");
  logic::MergePoints(points, &tags, 9);
  // The merge replaces the unit "m" with "cm". The timeout goes only to the added t2, not to t1,
  // which was there before.
  EXPECT_EQ(json::Marshal(points),
            R"([{"id":"t1","name":"model","unit":"cm"},{"id":"t2","name":"own","timeout":9}])")
      << "an empty text leaves the model's value";

}

// The model documents as the model store would give them.
class Models : public logic::TagSources {
 public:
  // Keyed by model id and filled in SetUp. The ordered map gives the child models in a stable
  // order.
  std::map<std::string, json::object> models;
  json::object Model(const ctx::Context&, const std::string&, const std::string& id) const override {
    auto it = models.find(id);
    // An unknown id gives an empty document, not an error.
    return it == models.end() ? json::object() : it->second;
  }
  std::vector<json::object> ChildModels(const ctx::Context&, const std::string&, const std::string& id) const override {
    std::vector<json::object> out;
    for (const auto& [k, m] : models) {
      // The double picks children by the prefix of their id and does not look at relations, so a
      // child model added to these tests needs an id starting with "child".
      if (k != id && k.starts_with("child")) out.push_back(m);
    }
    return out;
  }
};

// The network timeout of 60 is there to be overruled by the asset's own settings. The property
// "flow", marked "metricStore", is expected among the points under its title.
constexpr const char* kTagPumps = R"({"id":"pumps","title":"Pumps","function":["device"],"creator":{"id":"root"},
    "schema":{"properties":{"name":{"type":"string"},"flow":{"type":"number","metricStore":true,"title":"Flow"}}},
    "permission":{"view":{"permissionLimit":["self"]}},
    "device":{"settings":{"network":{"timeout":60}},"tags":[{"id":"t1","name":"T1"}],
              "commands":[{"name":"start","tableId":"pumps"}]},
    "computed":{"auto":true,"tags":[{"id":"k1"}]}})";
// The child points to pumps through its "pump" field. It has no device settings of its own, and
// its command carries a type, which shows up in the expected command id and title.
constexpr const char* kTagChild = R"({"id":"childvalves","title":"Valves","function":["device"],
    "schema":{"properties":{"pump":{"type":"object","relate":{"id":"pumps"}}}},
    "device":{"tags":[{"id":"v1"}],"commands":[{"name":"open","type":"valve"}]}})";

class RecordTagTest : public testing::ReadFrontTest {
 protected:
  void SetUp() override {
    ReadFrontTest::SetUp();
    // Without a client nothing below can be prepared, and `logic_` stays null.
    if (!client_) return;
    for (const char* m : {kTagPumps, kTagChild}) {
      SaveModel(Doc(m));
      // The same definition goes to the saved models and to the double, so the records and the
      // points are read by matching models.
      sources_->models[std::string(Doc(m).at("id").as_string())] = Doc(m);
    }
    SaveUser(kRoot);
    SaveUser("u1");
    // The creators differ on purpose: pumps limits viewing to "self", so u1 may see p1 but not p2.
    Save("pumps", {R"({"id":"p1","name":"P1","creator":"u1"})", R"({"id":"p2","name":"P2","creator":"root"})"});
    // v9 names p1 as its pump, which makes its command part of p1's commands.
    Save("childvalves", {R"({"id":"v9","pump":"p1"})"});
    client_->UpdateTable(c_, project_, "table_record_schema", entity::TableDataParent().Table());
    // The parent link between v9 and p1 is written here as a row of its own, in addition to the
    // "pump" field of the record.
    std::vector<db::Record> links{
        {record::write::store::ParentLink("childvalves", "v9", "pumps", "p1"), &entity::TableDataParent().Table()}};
    client_->Save(c_, project_, "table_record_schema", &links);
    // "device" is JSON text inside the JSON document, hence the escaped quotes. The empty network
    // document matters: with it the interval of 4 gives a timeout of 12, without it the asset
    // would give none.
    Asset("pumps", "p1", R"({"id":"a1","name":"P1","tableInfo":"pumps","tableData":"p1",
        "device":"{\"settings\":{\"interval\":4,\"network\":{}},\"tags\":[{\"id\":\"t1\",\"unit\":\"bar\"},{\"id\":\"own\"}],\"commands\":[{\"name\":\"stop\"}]}"})");
    // u1 gets all nodes of both tables, so what hides p2 is the view permission of the model and
    // not the node list.
    Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"pumps","data":[],"all":true},
        {"tableId":"childvalves","data":[],"all":true}]})");
    // The display names are keyed without a project, so the engines' runs share them: each
    // sets the same names and none removes them under another's feet.
    graph_->redis->Set("pumps_Cache", R"({"name":"泵"})");
    graph_->redis->Set("p1_Cache", R"({"name":"一号泵"})");

    auto layouts = graph_->Use<model::store::RecordLayouts>();
    store::Deps s;
    s.db = client_;
    s.layouts = layouts;
    s.models = graph_->Use<model::store::Reads>();
    s.reads = reads_;
    s.redis = graph_->redis;
    logic::Deps d;
    d.store = std::make_shared<store::TableData>(std::move(s));
    // The logic shares this object with the fixture, so the tests calling `logic_` take their
    // model documents from the double.
    d.tag_sources = sources_;
    d.permissions = graph_->Use<permission::logic::TableData>();
    d.assets = permission::store::NewReads(client_);
    d.root_user = kRoot;
    logic_ = std::make_shared<logic::TableData>(std::move(d));
  }
  // `model` has to be among the fixture's saved models, because the layout of the asset row is
  // built from its definition.
  void Asset(const std::string& model, const std::string&, const std::string& doc) {
    auto layout = layouts_->AssetLayout(project_, models_.at(model));
    client_->UpdateTable(c_, project_, "table_record", *layout);
    // The row holds a plain pointer to the layout, so `layout` has to stay alive until the save is
    // done.
    std::vector<db::Record> rows{{entity::RowFromJson(*layout, Doc(doc)), layout.get()}};
    client_->Save(c_, project_, "table_record", &rows);
  }

  std::shared_ptr<Models> sources_ = std::make_shared<Models>();
  std::shared_ptr<logic::TableData> logic_;
};

TEST_P(RecordTagTest, PointsOfTheModelChildrenAndAsset) {
  // The model's points come first, then the child's, then those only the asset has. t1 keeps its
  // place and name while gaining the asset's unit and timeout.
  const json::array points = logic_->FindTagByID(c_, project_, "pumps", "p1", kRoot);
  // The asset decides the device timeout (4 x 3); its own values lay over the model's.
  EXPECT_EQ(json::Marshal(points),
            R"([{"id":"t1","name":"T1","timeout":12,"unit":"bar"},{"id":"k1"},{"id":"flow","name":"Flow"},)"
            R"({"id":"v1","timeout":600},{"id":"own","timeout":12}])");
  // p2 was created by root. A record the user may not view gives an empty list, just like one that
  // does not exist.
  EXPECT_EQ(logic_->FindTagByID(c_, project_, "pumps", "p2", "u1"), json::array()) << "an asset u1 may not view";
  EXPECT_EQ(logic_->FindTagByID(c_, project_, "pumps", "none", kRoot), json::array());
}

TEST_P(RecordTagTest, CommandsWithTheirIdsAndTitles) {
  // The user comes before the record id here, the other way round from FindTagByID. Both are plain
  // strings, so the compiler does not catch a swap.
  const json::array commands = logic_->FindQueryCommandsByID(c_, project_, "pumps", "u1", "p1");
  std::vector<std::string> shown;
  for (const auto& c : commands) {
    shown.push_back(std::string(c.as_object().at("id").as_string()) + " / " +
                    std::string(c.as_object().at("title").as_string()));
  }
  // The asset's own command carries the record id, the model's the model id, and the child's the
  // id of v9 with its type. The titles of the first two begin with the display names set in Redis.
  EXPECT_EQ(shown, (std::vector<std::string>{"stop-p1 / 一号泵-stop", "start-pumps / 泵-start",
                                             "open-v9-valve / valve-open"}))
      << json::Marshal(commands);
  EXPECT_EQ(logic_->FindQueryCommandsByID(c_, project_, "pumps", "u1", "p2"), json::array());
}

// Through the routes the service's own model store answers the model documents: their
// feature columns hold JSON text, as the model writes leave them.
TEST_P(RecordTagTest, RoutesReadTheModelsPointsFromTheModelStore) {
  client_->UpdateTable(c_, project_, "table", db::testing::TextTable("table", {"id", "device", "computed"}));
  for (const char* m : {kTagPumps, kTagChild}) {
    const json::object def = Doc(m);
    entity::Row features;
    for (const char* f : {"device", "computed"}) {
      // Only features the model has are set: childvalves has no "computed", so that column is left
      // out of its update.
      if (def.contains(f)) features.Set(f, json::Marshal(def.at(f)));
    }
    client_->UpdateByID(c_, project_, "table", db::Param(std::string(def.at("id").as_string())),
                        db::Record{features, nullptr});
  }
  // The same list as from the double, so both sources of model documents have to lead to one
  // result.
  const std::string want =
      R"([{"id":"t1","name":"T1","timeout":12,"unit":"bar"},{"id":"k1"},{"id":"flow","name":"Flow"},)"
      R"({"id":"v1","timeout":600},{"id":"own","timeout":12}])";
  const Read one = Get("pumps/d/tag/p1");
  ASSERT_EQ(one.status, 200) << json::Marshal(one.body);
  EXPECT_EQ(json::Marshal(one.body), want);
  // The route for several assets takes a list of record ids and answers with an object keyed by
  // them.
  auto many = Call("POST", "/core/t/pumps/d/tags", R"(["p1"])");
  ASSERT_EQ(many.status, 200) << many.body;
  EXPECT_EQ(json::Marshal(json::Parse(many.body).at("p1")), want);
  // Read as u1, who may view p1 as its creator. Only the ids are compared here.
  const Read commands = Get("pumps/d/command/p1", "u1");
  ASSERT_EQ(commands.status, 200) << json::Marshal(commands.body);
  std::vector<std::string> ids;
  for (const auto& c : commands.body.as_array()) ids.emplace_back(c.as_object().at("id").as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"stop-p1", "start-pumps", "open-v9-valve"})) << json::Marshal(commands.body);
}

// The TEST_P cases above run only through this instantiation.
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordTagTest);

}  // namespace
}  // namespace record::query
