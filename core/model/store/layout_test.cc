/*
 * Pins down the tables derived from a model definition: the model row, the two per-asset tables
 * and the record table. Definitions are written as JSON text, turned into layouts, and compared by
 * column names, column flags and index names. Column and index lists are compared as ordered
 * vectors, so a change of order fails as surely as a missing entry. The tests of RequestModelRow
 * also check what it does to the document passed in, since that call both rewrites the document
 * and fills the row.
 */
#include "core/model/store/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/model/store/store_test_support.h"

namespace model::layout {
namespace {

using testing::CodeOf;
using testing::Doc;

// Keeps the layout's own column order, which the callers compare exactly.
std::vector<std::string> Columns(const entity::TableDesc& d) {
  std::vector<std::string> out;
  for (const auto& c : d.columns) out.push_back(c.name);
  return out;
}

TEST(ModelRowLayoutTest, FeatureColumnsThenTheFixedOnes) {
  const json::value features = json::Parse(R"(["device","warning"])");
  entity::TableDesc row = ModelRow(&features, {});
  EXPECT_EQ(Columns(row), (std::vector<std::string>{"device", "warning", "function", "id", "creator", "catalog",
                                                    "title", "showField", "icon", "schema", "draft", "i18nProp",
                                                    "languageType", "permission", "defaultProperties", "order",
                                                    "createTime"}));
  EXPECT_TRUE(row.FindColumn("device")->omit_empty);
  EXPECT_EQ(row.FindColumn("id")->size, 24);
  EXPECT_TRUE(row.FindColumn("id")->primary_key);
  EXPECT_EQ(row.FindColumn("schema")->value_kind, entity::ValueKind::kJsonObject);
  EXPECT_EQ(row.FindColumn("order")->type, entity::ColumnType::kDouble);
  EXPECT_TRUE(row.FindColumn("createTime")->fill_on_insert);

  // A feature named "id" supplies the id column itself: it comes first, has size 0 instead of the
  // fixed column's 24, and the fixed one is not added, so the count stays at 1.
  const json::value with_id = json::Parse(R"(["id","device"])");
  entity::TableDesc keyed = ModelRow(&with_id, {});
  EXPECT_EQ(keyed.columns.front().name, "id");
  EXPECT_EQ(keyed.FindColumn("id")->comment, "id");
  EXPECT_EQ(keyed.FindColumn("id")->size, 0);
  EXPECT_EQ(std::count_if(keyed.columns.begin(), keyed.columns.end(), [](auto& c) { return c.name == "id"; }), 1);

  // With a null feature list the fixed columns start at once, "function" being the first of them.
  EXPECT_EQ(Columns(ModelRow(nullptr, {})).front(), "function");
  // Each list must be refused as a whole: "title" and "order" are already fixed columns, "Creator"
  // differs from the fixed `creator` in case alone, "a-b" and "ab" differ by just a hyphen, and
  // "_x" starts with an underscore.
  for (const char* bad : {R"(["title"])", R"(["order"])", R"(["Creator"])", R"(["a-b","ab"])", R"(["_x"])"}) {
    const json::value f = json::Parse(bad);
    EXPECT_EQ(CodeOf([&] { ModelRow(&f, {}); }), 120200029) << bad;
  }
}

TEST(ModelRowLayoutTest, RequestDocumentIsNormalisedAndFilled) {
  struct Case {
    const char* name;
    const char* definition;
    const char* data;
    const char* normalised;  // the document after the call
    const char* row_json;    // keys of the row's JSON form worth checking, as a document
  };
  // A null in `row_json` means that the row's JSON form has no value under that key. In the first
  // case "device" arrives as an object and leaves as the text {"ip":"1"}, both in the document and
  // in the row, while "function" is missing from the document and so reads as null.
  const Case cases[] = {
      {"object feature becomes its JSON text, absent feature gets no column", R"({"function":["device","warning"]})",
       R"({"id":"m","device":{"ip":"1"}})", R"({"id":"m","device":"{\"ip\":\"1\"}"})",
       R"({"device":"{\"ip\":\"1\"}","function":null})"},
      {"null feature becomes empty text, which the JSON form leaves out", R"({"function":["device"]})",
       R"({"id":"m","device":null})", R"({"id":"m","device":""})", R"({"function":null})"},
      {"catalog that is no text is dropped", R"({})", R"({"id":"m","catalog":{"id":"c"}})", R"({"id":"m"})",
       R"({"catalog":""})"},
      {"null documents become {}", R"({})",
       R"({"id":"m","schema":null,"draft":null,"i18nProp":null,"languageType":null,"permission":null,"defaultProperties":null})",
       R"({"id":"m","schema":{},"draft":{},"i18nProp":{},"languageType":{},"permission":{},"defaultProperties":{}})",
       R"({"schema":{},"draft":{},"permission":{}})"},
      {"null order becomes 0", R"({})", R"({"id":"m","order":null})", R"({"id":"m","order":0E0})", R"({"order":0E0})"},
      {"order as text stays text", R"({})", R"({"id":"m","order":"3"})", R"({"id":"m","order":"3"})",
       R"({"order":"3"})"},
      {"function is JSON with a feature list", R"({"function":[]})", R"({"id":"m","function":[]})",
       R"({"id":"m","function":[]})", R"({"function":[]})"},
      {"function is text without one", R"({})", R"({"id":"m","function":"x"})", R"({"id":"m","function":"x"})",
       R"({"function":"x"})"},
  };
  for (const auto& tc : cases) {
    json::object data = Doc(tc.data);
    // `data` is passed by reference and changed by the call, so the document can be compared only
    // afterwards.
    DynamicRow row = RequestModelRow(data, Doc(tc.definition), {});
    // The expected text is parsed and marshalled again, so both sides get the same formatting and
    // the check concerns values, not spacing.
    EXPECT_EQ(json::Marshal(data), json::Marshal(json::Parse(tc.normalised))) << tc.name;
    json::object out = entity::RowToJson(*row.layout, row.row);
    for (const auto& [key, want] : Doc(tc.row_json)) {
      // An absent key is read as a null value, which lets one comparison cover both expected
      // values and expected absences.
      EXPECT_EQ(json::Marshal(out.contains(key) ? out.at(key) : json::value()), json::Marshal(want)) << tc.name << key;
    }
  }
  // The definition lists two features but the document carries just "warning", so the layout has
  // no "device" column. An update typed by such a layout has no column through which to touch the
  // feature left out.
  json::object data = Doc(R"({"id":"m","warning":1})");
  DynamicRow row = RequestModelRow(data, Doc(R"({"function":["device","warning"]})"), {});
  EXPECT_FALSE(row.layout->FindColumn("device"));
  EXPECT_TRUE(row.layout->FindColumn("warning"));
}

TEST(ModelRowLayoutTest, RequestDocumentsThatCannotBeWritten) {
  struct Case {
    const char* definition;
    const char* data;
    int64_t code;  // -1: the value's kind does not fit
  };
  // Two kinds of failure are told apart. The first two rows cannot give a layout and carry the
  // layout code: one feature collides with the fixed "title", the other list makes "id" a feature
  // that the document does not supply. The remaining rows have a valid layout but a value that
  // does not fit its column, such as the number 5 for a text title.
  const Case cases[] = {
      {R"({"function":["title"]})", R"({"title":"x"})", 120200029},
      {R"({"function":["id","device"]})", R"({"device":"x"})", 120200029},  // the key feature without a value
      {R"({})", R"({"schema":"text"})", -1},
      {R"({})", R"({"title":5})", -1},
      {R"({})", R"({"createTime":"yesterday"})", -1},
  };
  for (const auto& tc : cases) {
    json::object data = Doc(tc.data);
    EXPECT_EQ(CodeOf([&] { RequestModelRow(data, Doc(tc.definition), {}); }), tc.code) << tc.data;
  }
  // The counterpart of the refused case above: with an id in the document the same feature list
  // works, and the feature's column becomes the primary key with size 0.
  json::object keyed = Doc(R"({"id":"m","device":"x"})");
  DynamicRow row = RequestModelRow(keyed, Doc(R"({"function":["id","device"]})"), {});
  EXPECT_TRUE(row.layout->FindColumn("id")->primary_key);
  EXPECT_EQ(row.layout->FindColumn("id")->size, 0);
}

TEST(AssetLayoutTest, WithAndWithoutFeatures) {
  EXPECT_EQ(Columns(AssetRecordTable(Doc(R"({"id":"m"})"), {})),
            (std::vector<std::string>{"id", "name", "tableInfo", "tableData"}));
  // Size 24 belongs to the id column that the layout adds itself, here because no feature is named
  // "id".
  EXPECT_EQ(AssetRecordTable(Doc(R"({"id":"m"})"), {}).FindColumn("id")->size, 24);
  // The features keep their listed order, and "id" is not repeated among the fixed columns that
  // follow.
  EXPECT_EQ(Columns(AssetRecordTable(Doc(R"({"function":["device","id"]})"), {})),
            (std::vector<std::string>{"device", "id", "name", "tableInfo", "tableData"}));
  entity::TableDesc acquired = AcquisitionAssetRecordTable(Doc(R"({"function":["device"]})"), {});
  EXPECT_EQ(Columns(acquired), (std::vector<std::string>{"device", "id", "creator", "modifyUser", "modifyTime",
                                                          "createTime", "tableInfo", "tableData"}));
  EXPECT_TRUE(acquired.FindColumn("modifyTime")->fill_on_update);
  EXPECT_TRUE(acquired.FindColumn("createTime")->fill_on_insert);
  // The creation time must not be refreshed by updates, unlike `modifyTime`, which is filled on
  // every write.
  EXPECT_FALSE(acquired.FindColumn("createTime")->fill_on_update);
  // Both are read by model and asset.
  for (const entity::TableDesc& d : {AssetRecordTable(Doc(R"({"id":"m"})"), {}), acquired}) {
    const entity::Index* asset = d.FindIndex(kAssetIndex);
    ASSERT_NE(asset, nullptr);
    EXPECT_FALSE(asset->unique);
    EXPECT_EQ(asset->columns, (std::vector<entity::IndexColumn>{{"tableInfo"}, {"tableData"}}));
  }
}

// The indexes of a record table: one per unique field, and a device model's name, which
// every device write looks up, a plain one unless the name is unique already.
TEST(RecordLayoutTest, IndexesOfUniqueFieldsAndOfADevicesName) {
  struct Case {
    const char* definition;
    std::vector<std::string> indexes;
  };
  const std::string device_name = DeviceNameIndex("m");
  const std::string unique_name = UniqueFieldIndex("m", "name");
  const std::string unique_code = UniqueFieldIndex("m", "code");
  // The cases go from no index to two. A plain `name` is indexed just for a device model, and a
  // unique `name` gets its unique index without the plain one beside it. In the last case `name`
  // is declared before `code`, yet the unique index on `code` is expected first and the device
  // name index last.
  for (const Case& c : std::vector<Case>{
           {R"({"id":"m","schema":{"properties":{"name":{"type":"string"}}}})", {}},
           {R"({"id":"m","function":["device"],"schema":{"properties":{"name":{"type":"string"}}}})", {device_name}},
           {R"({"id":"m","function":["device"],"schema":{"properties":{"name":{"type":"string","unique":true}}}})",
            {unique_name}},
           {R"({"id":"m","function":["device"],"schema":{"properties":{"code":{"type":"string","unique":true}}}})",
            {unique_code}},
           {R"({"id":"m","function":["device"],"schema":{"properties":{"name":{"type":"string"},
               "code":{"type":"string","unique":true}}}})",
            {unique_code, device_name}},
       }) {
    const entity::TableDesc d = RecordTable(Doc(c.definition), {});
    std::vector<std::string> names;
    for (const auto& i : d.indexes) names.push_back(i.name);
    EXPECT_EQ(names, c.indexes) << c.definition;
  }
}

}  // namespace
}  // namespace model::layout
