// The per-asset records through the logic and the store on each engine, called as the root
// user (the rights of other callers are the fronts' tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/frame/config/bounded_queue.h"
#include "core/model/reads.h"
#include "core/setting/reads.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/logic_test_support.h"
#include "core/table_record/rules/global_rules.h"
#include "core/table_record/store/store.h"
#include "core/table_record/write/consumer.h"
#include "core/table_record/write/pair_search.h"
#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/log/writer.h"
#include "lib/testing/pattern.h"
#include "lib/testing/servers.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace table_record {
namespace {

using testing::CodeOf;
using testing::Doc;
using testing::TableRecordTest;

// The row forms: feature values in their stored text form, names that cannot be columns
// refused, values that do not fit refused, keys that are no column ignored.
TEST_P(TableRecordTest, FeatureValuesAreStoredAsTextAndBadFormsAreRefused) {
  struct Case {
    const char* name;
    const char* model;
    const char* doc;
    const char* want;  // the stored columns of interest, as JSON; empty when refused
    int64_t code;
  } cases[] = {
      {"no features", R"({"id":"m0","function":[]})", R"({"id":"r0","name":"n","tableInfo":"m0","tableData":"a","creator":"x"})",
       R"({"id":"r0","name":"n","tableData":"a","tableInfo":"m0"})", 0},
      {"objects as sorted JSON text with <, > and & escaped; text unchanged; null empty",
       R"({"id":"m1","function":["device","warning","computed"]})",
       R"({"id":"r1","tableInfo":"m1","tableData":"a","device":{"b":1,"a":"<&>"},"warning":"{\"x\":1}","computed":null})",
       R"({"computed":"","device":"{\"a\":\"\\u003c\\u0026\\u003e\",\"b\":1}","id":"r1","tableData":"a","tableInfo":"m1","warning":"{\"x\":1}"})",
       0},
      {"a feature named id is the key", R"({"id":"m2","function":["id","device"]})",
       R"({"id":"r2","tableInfo":"m2","tableData":"a","device":[1]})", R"({"device":"[1]","id":"r2","tableData":"a","tableInfo":"m2"})",
       0},
      {"a feature with a dash", R"({"id":"m3","function":["x-y"]})", R"({"id":"r3","tableInfo":"m3","tableData":"a","x-y":{"k":true}})",
       R"({"id":"r3","tableData":"a","tableInfo":"m3","x-y":"{\"k\":true}"})", 0},
      {"a-b beside ab", R"({"id":"m4","function":["a-b","ab"]})", R"({"id":"r4","tableInfo":"m4","tableData":"a"})", "", 120200029},
      {"a feature named name", R"({"id":"m5","function":["name"]})", R"({"id":"r5","tableInfo":"m5","tableData":"a"})", "", 120200029},
      {"a number for the name", R"({"id":"m6","function":["device"]})", R"({"id":"r6","tableInfo":"m6","tableData":"a","name":5})",
       "", 120200015},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const json::object model = Doc(tc.model);
    json::object doc = Doc(tc.doc);
    if (tc.code != 0) {
      EXPECT_EQ(CodeOf([&] { store_->Save(c_, project_, store_->GetExtStruct(project_, model, doc)); }), tc.code);
      continue;
    }
    store_->Save(c_, project_, store_->GetExtStruct(project_, model, doc));
    json::object row = Stored({{"id", doc.at("id")}}).at(0);
    const json::object want = Doc(tc.want);
    for (const auto& [k, v] : want) EXPECT_EQ(row[k], v) << k;
    EXPECT_FALSE(row.contains("creator"));
  }
}

TEST_P(TableRecordTest, CreateKeepsOneRecordPerModelAndAsset) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device","computed"],
                   "schema":{"properties":{"name":{"type":"string","title":"名称"}}}})"),
            {Doc(R"({"id":"a1","name":"一号泵"})")});
  SaveModel(Doc(R"({"id":"site","title":"站","function":["warning"]})"));

  // A new pair gets a new object id, and a device model's record the asset's name.
  json::object first = Create(R"({"tableInfo":{"id":"pump"},"tableData":"a1",
                                  "device":{"settings":{"ip":"a","port":1},"tags":[]}})");
  const std::string id(first.at("InsertedID").get_string());
  EXPECT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;
  // The same pair under another id changes that record: still one row.
  json::object again = Create(R"({"id":"other","tableInfo":"pump","tableData":"a1","device.settings.ip":"b"})");
  EXPECT_EQ(again.at("InsertedID"), json::value(id));
  std::vector<json::object> rows = Stored({{"tableInfo", "pump"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("name"), json::value("一号泵"));
  // The dotted key changed one setting and kept the others.
  json::value device = json::Parse(rows[0].at("device").get_string());
  EXPECT_EQ(device.at("settings"), json::Parse(R"({"ip":"b","port":1})"));
  EXPECT_EQ(device.at("tags"), json::array());

  // Other models' records carry no name; a new record's dotted keys are not stored.
  json::object site = Create(R"({"tableInfo":"site","tableData":"s1","name":"given","warning.rules":[1]})");
  json::object stored = Stored({{"id", site.at("InsertedID")}}).at(0);
  EXPECT_EQ(stored.at("name"), json::value(""));
  EXPECT_EQ(stored.at("warning"), json::value(""));

  EXPECT_EQ(CodeOf([&] { Create(R"({"tableInfo":"site"})"); }), 120220002);
  EXPECT_EQ(CodeOf([&] { Create(R"({"tableData":"x"})"); }), 120220001);
  EXPECT_EQ(CodeOf([&] { Create(R"({"tableInfo":"site","tableData":"  "})"); }), 120220017);
  EXPECT_EQ(CodeOf([&] { Create(R"({"tableInfo":{"id":3},"tableData":"x"})"); }), 120220010);
}

// Creates of one pair at once make one record: the lookup and the write of a pair run
// alone.
TEST_P(TableRecordTest, ParallelCreatesOfOnePairMakeOneRecord) {
  SaveModel(Doc(R"({"id":"meter","title":"表","function":["warning"]})"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      json::object d{{"tableInfo", "meter"}, {"tableData", "x1"}, {"warning", json::object{{"n", i}}}};
      logic_->Create(c_, who_, d);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Stored({{"tableInfo", "meter"}}).size(), 1u);
}

// A device model shows the data points its assets mark "showInTable" as display
// properties "tags_<id>": added for new records and for points switched on, removed for
// points switched off or dropped, in "defaultProperties" and in both forms.
TEST_P(TableRecordTest, DisplayPropertiesFollowTheShownPoints) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device","computed"],
      "defaultProperties":{"name":{"type":"string","need":true,"listFields":true}},
      "schema":{"properties":{"name":{"type":"string"},"sn":{"type":"string"}},"form":["sn","name"],"required":["name"],
                "listFields":["name"]}})"),
            {Doc(R"({"id":"a1","name":"一号"})")});
  SaveModel(Doc(R"({"id":"site","title":"站","function":["warning"]})"));
  const auto model = [&](const char* id) {
    return entity::TableSchema().FromEntity(model::store::NewReads(client_)->Get(c_, project_, id));
  };
  const auto keys = [](const json::value& list) {
    std::vector<std::string> out;
    for (const json::value& v : list.as_array()) out.emplace_back(v.as_string());
    return out;
  };
  using Keys = std::vector<std::string>;

  Create(R"({"tableInfo":"pump","tableData":"a1",
      "device":{"tags":[{"id":"p1","name":"温度","showInTableSetting":{"showInTable":true}},
                        {"id":"p2","name":"压力","showInTableSetting":{"showInTable":true,"selectFieldKey":"sn"}},
                        {"id":"p3","name":"流量","showInTableSetting":{"showInTable":true,"fieldSchema":{"type":"number"}}}]},
      "computed":{"tags":[{"id":"c1","name":"累计","showInTableSetting":{"showInTable":false}}]}})");
  json::object m = model("pump");
  const json::object& props = m.at("defaultProperties").as_object();
  EXPECT_EQ(props.at("tags_p1").at("key"), json::value("tags_p1"));
  EXPECT_EQ(props.at("tags_p1").at("title"), json::value("温度"));
  EXPECT_EQ(props.at("tags_p1").at("config"), json::value("文本"));
  EXPECT_EQ(props.at("tags_p3"), json::Parse(R"({"type":"number","key":"tags_p3","title":"流量"})"));
  EXPECT_FALSE(props.contains("tags_p2")) << "shown through an existing property";
  EXPECT_FALSE(props.contains("tags_c1"));
  EXPECT_EQ(m.at("title"), json::value("泵")) << "the model's other columns stay";
  // The added keys come first, "name" ahead; the form's own entries follow.
  EXPECT_EQ(keys(m.at("schema").at("form")), (Keys{"name", "tags_p1", "tags_p3", "sn"}));
  EXPECT_EQ(keys(m.at("schema").at("required")), (Keys{"name"}));
  EXPECT_EQ(keys(m.at("schema").at("listFields")), (Keys{"name", "tags_p1"}));
  EXPECT_TRUE(m.at("schema").at("properties").as_object().contains("tags_p1"));
  // A form the model lacked is made from the added keys.
  EXPECT_EQ(m.at("draft").at("name"), json::value("modelProperties"));
  EXPECT_EQ(keys(m.at("draft").at("form")), (Keys{"name", "tags_p1", "tags_p3"}));

  // p1 switched off, p3 dropped, p4 switched on.
  Create(R"({"tableInfo":"pump","tableData":"a1",
      "device":{"tags":[{"id":"p1","name":"温度","showInTableSetting":{"showInTable":false}},
                        {"id":"p4","name":"液位","showInTableSetting":{"showInTable":true}}]}})");
  m = model("pump");
  Keys now;
  for (const auto& [k, v] : m.at("defaultProperties").as_object()) now.emplace_back(k);
  EXPECT_EQ(now, (Keys{"name", "tags_p4"}));
  EXPECT_EQ(keys(m.at("schema").at("form")), (Keys{"tags_p4", "name", "sn"}));
  EXPECT_EQ(keys(m.at("schema").at("listFields")), (Keys{"tags_p4", "name"}));
  EXPECT_FALSE(m.at("schema").at("properties").as_object().contains("tags_p1"));
  EXPECT_FALSE(m.at("draft").at("properties").as_object().contains("tags_p3"));
  EXPECT_EQ(keys(m.at("draft").at("form")), (Keys{"tags_p4", "name"}));

  // A point that is no data point form fails the write; other models are not touched.
  EXPECT_NE(CodeOf([&] { Create(R"({"tableInfo":"pump","tableData":"a1","device":{"tags":[{"id":7}]}})"); }), 0);
  Create(R"({"tableInfo":"site","tableData":"s1","device":{"tags":[{"id":"p1","showInTableSetting":{"showInTable":true}}]}})");
  EXPECT_FALSE(model("site").contains("defaultProperties") && !model("site").at("defaultProperties").as_object().empty());
}

TEST_P(TableRecordTest, UpdateReplaceGetAndDelete) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device","warning"],
                   "schema":{"properties":{"name":{"type":"string","title":"名称"}}}})"),
            {Doc(R"({"id":"a1","name":"P"})")});
  const std::string id(Create(R"({"tableInfo":"pump","tableData":"a1","warning":{"w":1},
      "device":{"tags":[{"id":"t1","timeoutWarn":{"isGlobal":true,"on":1},"sameValueWarn":{"on":2}}]}})")
                           .at("InsertedID")
                           .get_string());
  const std::string other(Create(R"({"tableInfo":"pump","tableData":"a2"})").at("InsertedID").get_string());

  // Warning settings merged from global rules are emptied; the rest stays as given.
  json::object change = Doc(R"({"id":"not-this","device":{"tags":[{"id":"t1","timeoutWarn":{"isGlobal":true,"on":1},
                                                              "sameValueWarn":{"on":2}}]}})");
  logic_->Update(c_, who_, id, change);
  json::object shown = logic_->Get(c_, who_, false, id);
  EXPECT_EQ(shown.at("device").at("tags").at(0).at("timeoutWarn"), json::object());
  EXPECT_EQ(shown.at("device").at("tags").at(0).at("sameValueWarn"), json::Parse(R"({"on":2})"));
  // An update leaves out what it does not give; the row written is the call's.
  EXPECT_EQ(shown.at("warning"), json::Parse(R"({"w":1})"));
  EXPECT_TRUE(Stored({{"id", "not-this"}}).empty());
  EXPECT_EQ(shown.at("tableInfo").at("id"), json::value("pump"));
  EXPECT_EQ(shown.at("tableData").at("name"), json::value("P"));
  EXPECT_EQ(shown.at("focus"), json::value(false));

  // Moving a record onto the pair of another: 120220031, nothing written.
  json::object onto = Doc(R"({"tableInfo":"pump","tableData":"a2","warning":{"moved":1}})");
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, who_, id, onto); }), 120220031);
  json::object bad_time = Doc(R"({"createTime":"not a time","warning":{"x":1}})");
  EXPECT_NE(CodeOf([&] { logic_->Update(c_, who_, id, bad_time); }), 0);
  EXPECT_EQ(logic_->Get(c_, who_, false, id).at("warning"), json::Parse(R"({"w":1})"));

  // A replace writes every field: the warning it does not give is emptied, shown as {}.
  json::object whole = Doc(R"({"tableInfo":"pump","tableData":"a1","device":{"tags":[]}})");
  logic_->Replace(c_, who_, id, whole);
  EXPECT_EQ(logic_->Get(c_, who_, false, id).at("warning"), json::object());

  // The focus mark of the caller.
  entity::Row mark = entity::TableDataStatusFocus().NewRow();
  mark.Set("tableId", std::string("pump"));
  mark.Set("tableDataId", std::string("a1"));
  mark.Set("userId", std::string("root"));
  mark.Set("focus", true);
  std::vector<db::Record> focus{{mark, &entity::TableDataStatusFocus().Table()}};
  client_->Save(c_, project_, "table_data_focus", &focus);
  EXPECT_EQ(logic_->Get(c_, who_, false, id).at("focus"), json::value(true));

  // An archived record reads from the archive tables.
  json::object archived = Doc(R"({"id":"arch","tableInfo":"pump","tableData":"a9","warning":{"old":1}})");
  std::vector<db::Record> rows{{store_->GetExtStruct(project_, Doc(R"({"id":"pump","function":["device","warning"]})"), archived).row,
                                store_->GetExtStruct(project_, Doc(R"({"id":"pump","function":["device","warning"]})"), archived).layout.get()}};
  client_->Save(c_, project_, store::kArchiveTable, &rows);
  EXPECT_EQ(logic_->Get(c_, who_, true, "arch").at("warning"), json::Parse(R"({"old":1})"));
  EXPECT_EQ(logic_->Get(c_, who_, false, "arch"), json::object());

  logic_->Delete(c_, who_, other);
  logic_->Delete(c_, who_, "never-was");
  EXPECT_EQ(logic_->Get(c_, who_, false, other), json::object());
  EXPECT_EQ(Stored({{"tableInfo", "pump"}}).size(), 1u);
}

// The narrow search answers the root user's lookup of one pair as the search would, and
// refuses everything else.
class DeployedServices : public setting::store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc = json::Parse(R"({"server":[{"name":"warning"}]})").as_object();
};

// A read shows the global rules of its own model and asset in the points they name, from
// the warning service as a loopback fake; a failing service leaves the record as stored.
// The writes keep the asset's own settings of those points.
TEST_P(TableRecordTest, GetShowsTheGlobalRulesOfItsAssetOnly) {
  platform::fakes::FakeGrpcServer grpc;
  platform::fakes::LoopbackServices loopback{grpc.address(), "127.0.0.1:1"};
  logic::Deps d;
  d.store = store_;
  d.models = model::store::NewReads(client_);
  d.search = std::make_shared<logic::PairSearch>(store_, "root");
  d.root_user = "root";
  d.rules = std::make_shared<logic::GlobalRules>(std::make_shared<platform::ops::Operations>(loopback.services()),
                                                 std::make_shared<DeployedServices>());
  logic_ = std::make_shared<logic::TableRecord>(std::move(d));
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device"]})"), {Doc(R"({"id":"a1","name":"P"})")});
  const std::string id(Create(R"({"tableInfo":"pump","tableData":"a1",
      "device":{"settings":{"ip":"a"},"tags":[{"id":"t1","sameValueWarn":{"own":1}},{"id":"t2","sameValueWarn":{"own":2}}]}})")
                           .at("InsertedID")
                           .get_string());
  // One rule names t1 of this asset and t2 of another.
  const json::array rules{json::object{
      {"id", "r1"},
      {"type", "同数据报警"},
      {"settings", {{"sameValueWarn", {{"n", 3}}}}},
      {"range",
       {{"type", "tableData"},
        {"tags", json::array{json::object{{"table", {{"id", "pump"}}}, {"tableData", {{"id", "a1"}}}, {"id", "t1"}},
                             json::object{{"table", {{"id", "pump"}}}, {"tableData", {{"id", "a2"}}}, {"id", "t2"}}}}}}}};
  const char* kRules = "/warning.RuleService/Query";
  grpc.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Ok(json::Marshal(rules), 1)));
  json::object read = logic_->Get(c_, who_, false, id);
  EXPECT_EQ(read.at("device").at("tags"),
            json::Parse(R"([{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true}},{"id":"t2","sameValueWarn":{"own":2}}])"));

  // A dotted key changes the stored settings, not the read form: t1 keeps its own.
  Create(R"({"tableInfo":"pump","tableData":"a1","device.settings.ip":"b"})");
  const json::value stored = json::Parse(Stored({{"id", id}}).at(0).at("device").as_string());
  EXPECT_EQ(stored.at("tags").at(0), json::Parse(R"({"id":"t1","sameValueWarn":{"own":1}})"));
  EXPECT_EQ(stored.at("settings"), json::Parse(R"({"ip":"b"})"));

  grpc.Script(kRules, platform::fakes::Reply::Error(14, "unavailable"));
  EXPECT_EQ(logic_->Get(c_, who_, false, id).at("device").at("tags").at(0), json::Parse(R"({"id":"t1","sameValueWarn":{"own":1}})"));
}

// The parent lookups: the relation properties that name a parent model, and the stored
// parent links of assets of one model.
TEST_P(TableRecordTest, ParentLookups) {
  const json::object model = Doc(R"({"id":"pump","schema":{"properties":{
      "site":{"type":"object","relate":{"id":"site"}},
      "lines":{"type":"array","relate":{"id":"line"}},
      "blank":{"type":"object","relate":{"id":""}},
      "text":{"type":"string","relate":{"id":"site"}},
      "dept":{"type":"object","relateTo":"Department"},
      "odd":{"type":"array","relate":"site"}}}})");
  EXPECT_EQ(logic::GetParentRecordFieldMap(model), (std::map<std::string, std::string>{{"lines", "line"}, {"site", "site"}}));
  EXPECT_TRUE(logic::GetParentRecordFieldMap(Doc(R"({"id":"x"})")).empty());

  std::vector<db::Record> links;
  for (const auto& [model_id, asset, parent] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"pump", "a1", "s1"}, {"pump", "a2", "s2"}, {"pump", "a3", "s3"}, {"fan", "a1", "s9"}}) {
    entity::Row link = entity::TableDataParent().NewRow();
    link.Set("tableId", model_id);
    link.Set("tableDataId", asset);
    link.Set("tableParentId", std::string("site"));
    link.Set("tableDataParentId", parent);
    links.push_back({std::move(link), &entity::TableDataParent().Table()});
  }
  client_->Save(c_, project_, "table_record_schema", &links);
  std::vector<std::string> parents;
  for (const json::object& l : store_->QueryParentTableDataByParent(c_, project_, "pump", {"a1", "a2"})) {
    parents.emplace_back(l.at("tableDataParentId").as_string());
  }
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(store_->QueryParentTableDataByParent(c_, project_, "pump", {}).empty());

  // A read that fails (the database gone) is 400 / 120210033, whatever the engine said.
  std::shared_ptr<db::Client> gone = db::NewClient(settings_);
  gone->Close();
  try {
    store::TableRecord(gone, layouts_).QueryParentTableDataByParent(c_, project_, "pump", {"a1"});
    ADD_FAILURE() << "a failing read answered";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.code(), 120210033);
    EXPECT_NE(e.Text().find("closed"), std::string::npos) << e.Text();
  }
}

TEST_P(TableRecordTest, PairSearchServesOnlyTheLookupOfOnePair) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["warning"]})"));
  const std::string id(Create(R"({"tableInfo":"pump","tableData":"a1"})").at("InsertedID").get_string());
  logic::PairSearch search(store_, "root");
  db::QueryOption q;
  q.filter = Doc(R"({"tableInfoId":"pump","tableDataId":"a1"})");
  logic::Found found = search.Query(c_, project_, "", "root", q);
  EXPECT_EQ(found.count, 1);
  ASSERT_EQ(found.records.size(), 1u);
  EXPECT_EQ(found.records[0].at("id"), json::value(id));
  q.filter = Doc(R"({"tableInfoId":"pump","tableDataId":"none"})");
  EXPECT_EQ(search.Query(c_, project_, "", "root", q).count, 0);

  struct Refused {
    const char* filter;
    const char* archive;
    const char* user;
  } refused[] = {{R"({"tableInfoId":"pump","tableDataId":"a1"})", "", "someone"},
                 {R"({"tableInfoId":"pump","tableDataId":"a1"})", "true", "root"},
                 {R"({"tableInfoId":"pump"})", "", "root"},
                 {R"({"tableInfoId":"pump","tableDataId":"a1","name":"x"})", "", "root"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.filter);
    db::QueryOption o;
    o.filter = Doc(r.filter);
    EXPECT_EQ(CodeOf([&] { search.Query(c_, project_, r.archive, r.user, o); }), 501);
  }
}

// The name copies: each device model's records take their asset's current name; records
// of assets that are gone, and of other models, keep theirs.
TEST_P(TableRecordTest, RecordNamesFollowTheirAssets) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device"],"schema":{"properties":{"name":{"type":"string"}}}})"),
            {Doc(R"({"id":"a1","name":"旧名"})"), Doc(R"({"id":"a2","name":"二号"})")});
  SaveModel(Doc(R"({"id":"site","title":"站","function":["warning"],"schema":{"properties":{"name":{"type":"string"}}}})"),
            {Doc(R"({"id":"s1","name":"站一"})")});
  Create(R"({"tableInfo":"pump","tableData":"a1"})");
  Create(R"({"tableInfo":"pump","tableData":"a2"})");
  json::object gone = Doc(R"({"id":"r-gone","tableInfo":"pump","tableData":"a9","name":"留下"})");
  store_->Save(c_, project_, store_->GetExtStruct(project_, Doc(R"({"id":"pump","function":["device"]})"), gone));
  json::object other = Doc(R"({"id":"r-site","tableInfo":"site","tableData":"s1","name":"别的"})");
  store_->Save(c_, project_, store_->GetExtStruct(project_, Doc(R"({"id":"site","function":["warning"]})"), other));
  // The asset is renamed after its record copied the old name.
  std::vector<db::Record> renamed{{entity::RowFromJson(*layouts_->RecordLayout(project_, Doc(R"({"id":"pump",
      "schema":{"properties":{"name":{"type":"string"}}}})")), Doc(R"({"id":"a1","name":"一号"})")), nullptr}};
  renamed[0].type = layouts_->RecordLayout(project_, Doc(R"({"id":"pump","schema":{"properties":{"name":{"type":"string"}}}})")).get();
  client_->UpdateByID(c_, project_, "pump", entity::Value(std::string("a1")), renamed[0]);
  ASSERT_EQ(Stored({{"tableData", "a1"}}).at(0).at("name"), json::value("旧名"));

  logic_->SyncRecordNames(c_, project_);
  EXPECT_EQ(Stored({{"tableData", "a1"}}).at(0).at("name"), json::value("一号"));
  EXPECT_EQ(Stored({{"tableData", "a2"}}).at(0).at("name"), json::value("二号"));
  EXPECT_EQ(Stored({{"id", "r-gone"}}).at(0).at("name"), json::value("留下"));
  EXPECT_EQ(Stored({{"id", "r-site"}}).at(0).at("name"), json::value("别的"));
}

// The log lines written while it lives.
class LogLines {
 public:
  LogLines() : previous_(logger::Default()) {
    logger::SetDefault(logger::NewLogger(lines_, logger::Form::kJson, {}, 5));
  }
  ~LogLines() { logger::SetDefault(previous_); }
  std::string All() const {
    std::lock_guard lock(lines_->mu);
    return lines_->text;
  }

 private:
  struct Collect : logger::Writer {
    std::mutex mu;
    std::string text;
    void Write(std::string_view line) override {
      std::lock_guard lock(mu);
      text.append(line).append("\n");
    }
  };
  std::shared_ptr<Collect> lines_ = std::make_shared<Collect>();
  logger::Logger previous_;
};

// The device-setting queue: items written one after another in their order, as the root
// user; malformed and failing items logged without their documents; what waits at a
// clean stop still written.
TEST_P(TableRecordTest, QueueItemsAreWrittenInOrderAndBadOnesLogged) {
  SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device"]})"));
  LogLines log;
  frame::config::BoundedQueue<json::object> queue(100);
  logic::Consumer consumer(queue, logic_, "root");
  auto item = [&](const char* data) {
    return json::object{{"tableDataID", "a1"}, {"tableId", "pump"}, {"projectID", project_}, {"data", json::Parse(data)}};
  };
  queue.Push(item(R"({"tableInfo":"pump","tableData":"a1","device":{"settings":{"ip":"a","password":"secret-1"}}})"));
  for (int i = 0; i < 5; ++i) {
    queue.Push(item(("{\"tableInfo\":\"pump\",\"tableData\":\"a1\",\"device.settings.port\":" + std::to_string(i) + "}").c_str()));
  }
  queue.Push(item(R"(["not", "a", "document"])"));
  json::object numbered = item(R"({"tableInfo":"pump","tableData":"a1"})");
  numbered["projectID"] = 7;
  queue.Push(numbered);
  queue.Push(item(R"({"tableInfo":"pump","device":{"settings":{"password":"secret-2"}}})"));
  consumer.Stop(std::chrono::seconds(60));

  std::vector<json::object> rows = Stored({{"tableInfo", "pump"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::Parse(rows[0].at("device").get_string()).at("settings"), json::Parse(R"({"ip":"a","password":"secret-1","port":4})"));
  const std::string lines = log.All();
  EXPECT_NE(lines.find("格式错误"), std::string::npos) << lines;
  EXPECT_NE(lines.find("存储项目 " + project_ + " 表 pump 记录 a1 的设备类型配置失败"), std::string::npos) << lines;
  EXPECT_NE(lines.find("传入参数不含关联的设备字段"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret-"), std::string::npos) << lines;
  EXPECT_FALSE(queue.Push(item("{}")));  // closed to writers once stopped
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TableRecordTest);

}  // namespace
}  // namespace table_record
