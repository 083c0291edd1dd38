// Model update on each engine: what a partial definition changes, the column drops that
// wait for the row write, the refusals that leave model and columns as they were.
#include <gtest/gtest.h>

#include <string>

#include "core/model/write/logic_write_test_support.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

class ModelUpdateTest : public testing::LogicWriteTest {
 protected:
  void Update(const std::string& id, std::string_view doc) { logic_->Update(c_, project_, user_, id, Doc(doc)); }

  json::object SchemaOf(const std::string& id) {
    // The column is read as text and parsed here, so the tests see what the row holds and not what
    // a reader completes.
    json::value v = json::Parse(RowText(id, "schema"));
    return v.is_object() ? v.as_object() : json::object();
  }
  json::object DefaultsOf(const std::string& id) {
    const std::string text = RowText(id, "defaultProperties");
    // An empty column is not JSON; it reads as no built-in fields.
    if (text.empty()) return {};
    json::value v = json::Parse(text);
    return v.is_object() ? v.as_object() : json::object();
  }
};

// The declared `id` field and the three text fields let the tests remove, retype and keep one
// each; `icon` and `permission` serve the kept and the cleared column.
constexpr const char* kPump = R"({"id": "pump", "title": "泵", "icon": "i1", "permission": {"edit": true},
  "schema": {"properties": {
    "id": {"type": "string"},
    "a": {"type": "string", "config": "文本"},
    "b": {"type": "string", "config": "文本"},
    "c": {"type": "string", "config": "文本"}},
    "form": ["a", "b", "c"]}})";

TEST_P(ModelUpdateTest, ATitleChangeKeepsFieldsAndColumns) {
  Create(kPump);
  const auto before = ColumnKinds("pump");
  Update("pump", R"({"title": "新泵"})");
  EXPECT_EQ(RowText("pump", "title"), "新泵");
  // The four are id, a, b and c. The model has no language setting, so normalising the stored
  // schema again adds no copies.
  EXPECT_EQ(SchemaOf("pump").at("properties").as_object().size(), 4u);
  EXPECT_EQ(ColumnKinds("pump"), before);
  // Keys the document lacks, and empty values, leave their columns; null clears.
  EXPECT_EQ(RowText("pump", "icon"), "i1");
  Update("pump", R"({"icon": "", "permission": null})");
  EXPECT_EQ(RowText("pump", "icon"), "i1");
  const std::string permission = RowText("pump", "permission");
  // A cleared column may read as empty text or as a JSON null; both count.
  EXPECT_TRUE(permission.empty() || permission == "null") << permission;
}

TEST_P(ModelUpdateTest, RemovedFieldsLoseTheirColumnsRetypedOnesConvert) {
  Create(kPump);
  const json::object definition = Doc(kPump);
  // Written under the old definition, so `c` goes in as the text "12" and has to come out as a
  // number after the change.
  PutRecord("pump", definition, json::object{{"id", "r1"}, {"a", "gone"}, {"b", "kept"}, {"c", "12"}});

  // `a` removed, `c` retyped with its value; the field `id` left out keeps the record key.
  Update("pump", R"({"schema": {"properties": {
      "b": {"type": "string", "config": "文本"},
      "c": {"type": "number", "config": "数字"}}, "form": ["b", "c"]}})");
  auto columns = ColumnKinds("pump");
  // `a` is missing from the new field group, so DropChangedColumns drops its column; `c` has a
  // column before and after, which leaves the conversion to the store.
  EXPECT_FALSE(columns.contains("a"));
  EXPECT_EQ(columns["c"], "int");
  // The new schema has no `id` field, yet the column stays: it is the record key, which the drop
  // step skips.
  EXPECT_TRUE(columns.contains("id"));
  const json::object now = Doc(R"({"id": "pump", "schema": {"properties": {
      "b": {"type": "string"}, "c": {"type": "number"}}}})");
  // Read with the new definition, in which `c` is a number; this shows the old value survived the
  // change of kind.
  const json::object record = GetRecord("pump", now, "r1");
  EXPECT_EQ(record.at("id"), "r1");
  EXPECT_EQ(record.at("b"), "kept");
  EXPECT_EQ(record.at("c"), 12);
  EXPECT_FALSE(SchemaOf("pump").at("properties").as_object().contains("a"));
}

TEST_P(ModelUpdateTest, ARefusedUpdateDropsNothing) {
  Create(kPump);
  const auto before = ColumnKinds("pump");
  const std::string schema_before = RowText("pump", "schema");
  struct Case {
    const char* name;
    const char* doc;
    int64_t code;
  };
  // Each leaves out `a`, which a completed update would drop.
  const Case cases[] = {
      {"keys differing by case", R"({"schema": {"properties": {
          "B": {"type": "string"}, "b": {"type": "string"}}}})", 120200012},
      {"a key naming a fixed column", R"({"schema": {"properties": {
          "createTime_default": {"type": "string"}}}})", 120200012},
      {"numeric key", R"({"schema": {"properties": {"12": {"type": "string"}}}})", 120200010},
      {"reserved key", R"({"schema": {"properties": {"$b": {"type": "string"}}}})", 120200011},
      {"field id not a text", R"({"schema": {"properties": {"id": {"type": "number"}}}})", 120200002},
      {"blank title", R"({"title": "  ", "schema": {"properties": {}}})", 120010002},
  };
  for (const auto& c : cases) {
    // Names the failing case. All cases work on the same model, so a refusal that wrote something
    // would also upset the ones after it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { Update("pump", c.doc); }), c.code);
    // The code alone would not show a refusal that came after a column drop or a row write, so
    // both are compared with the state before.
    EXPECT_EQ(ColumnKinds("pump"), before);
    EXPECT_EQ(RowText("pump", "schema"), schema_before);
  }
}

TEST_P(ModelUpdateTest, AnUnknownIdIsNotFoundBeforeAnyWrite) {
  Create(kPump);
  // The document asks for a feature and a field on purpose: a write ahead of the lookup would
  // leave a record table, a row or a `device` column in the model collection, and the three checks
  // below look for each.
  EXPECT_EQ(CodeOf([&] { Update("nope", R"({"title": "x", "function": ["device"], "schema": {"properties": {
      "a": {"type": "string"}}}})"); }),
            100030002);
  EXPECT_FALSE(HasTable("nope"));
  EXPECT_EQ(RowText("nope", "id"), "<none>");
  EXPECT_FALSE(ColumnKinds("table").contains("device"));
}

TEST_P(ModelUpdateTest, TitleAndIdRefusalsNameTheirField) {
  // m1 and m2 share catalog c1 and m3 is in c2, so for m1 the title of m2 is taken and that of m3
  // is free.
  Create(R"({"id": "m1", "title": "甲", "catalog": {"id": "c1"}})");
  Create(R"({"id": "m2", "title": "乙", "catalog": {"id": "c1"}})");
  Create(R"({"id": "m3", "title": "丙", "catalog": {"id": "c2"}})");
  // Gives "code/field" for a refusal and "ok" for a completed update; another kind of exception
  // escapes and fails the test.
  const auto field_of = [&](std::string_view doc) {
    try {
      Update("m1", doc);
    } catch (const errors::ResponseError& e) {
      return std::to_string(e.code()) + "/" + e.field();
    }
    return std::string("ok");
  };
  // The stored catalog scopes the check when the document names none.
  EXPECT_EQ(field_of(R"({"title": "乙"})"), "120010003/title");
  EXPECT_EQ(field_of(R"({"title": " "})"), "120010002/title");
  EXPECT_EQ(field_of(R"({"title": "丙"})"), "ok");
  // Only the last of the three updates went through, so its title is the stored one.
  EXPECT_EQ(RowText("m1", "title"), "丙");
}

TEST_P(ModelUpdateTest, DisplayPropertiesFollowTheDataPoints) {
  // The data point starts without a table setting, so no display property exists until the first
  // update turns it on.
  Create(R"({"id": "dev", "title": "设备", "function": ["device"],
    "device": {"tags": [{"id": "t1", "name": "温度"}]},
    "schema": {"properties": {"a": {"type": "string"}}, "form": ["a"]},
    "draft": {"properties": {"a": {"type": "string"}}, "form": ["a"]}})");

  // Only the device block is sent: schema and draft come from the stored model and must still gain
  // the field.
  Update("dev", R"({"device": {"tags": [{"id": "t1", "name": "温度", "showInTableSetting": {"showInTable": true}}]}})");
  EXPECT_EQ(DefaultsOf("dev").at("tags_t1").at("title"), "温度");
  json::object schema = SchemaOf("dev");
  EXPECT_TRUE(schema.at("properties").as_object().contains("tags_t1"));
  // Built-in fields go ahead of the group's own entries, so the form becomes ["tags_t1", "a"].
  EXPECT_EQ(schema.at("form").as_array().front(), "tags_t1");
  // The default display field has `listFields` true and `need` false: it enters this list but not
  // `required`.
  EXPECT_EQ(schema.at("listFields").as_array().front(), "tags_t1");
  json::value draft = json::Parse(RowText("dev", "draft"));
  EXPECT_TRUE(draft.at("properties").as_object().contains("tags_t1"));
  EXPECT_TRUE(ColumnKinds("dev").contains("tags_t1"));

  // A document without data points keeps the display property.
  Update("dev", R"({"title": "设备2"})");
  EXPECT_TRUE(DefaultsOf("dev").contains("tags_t1"));

  // The data point itself stays and only its table setting turns false, which is enough to remove
  // the display property.
  Update("dev", R"({"device": {"tags": [{"id": "t1", "name": "温度", "showInTableSetting": {"showInTable": false}}]}})");
  EXPECT_FALSE(DefaultsOf("dev").contains("tags_t1"));
  schema = SchemaOf("dev");
  EXPECT_FALSE(schema.at("properties").as_object().contains("tags_t1"));
  for (const char* list : {"form", "listFields", "required"}) {
    // RemoveBuiltIn sets all three lists even where the group had none, so at() finds each of
    // them.
    for (const auto& entry : schema.at(list).as_array()) EXPECT_NE(entry, "tags_t1") << list;
  }
  draft = json::Parse(RowText("dev", "draft"));
  EXPECT_FALSE(draft.at("properties").as_object().contains("tags_t1"));
}

TEST_P(ModelUpdateTest, DataPointsClashingWithAnAutomaticParentAreRefused) {
  // The parent holds t9 as a device data point and computes automatically; the child reaches it
  // through the relation field `up`.
  Create(R"({"id": "parent", "title": "父", "function": ["device", "computed"],
    "computed": {"auto": true, "tags": []}, "device": {"tags": [{"id": "t9", "name": "父点"}]}})");
  Create(R"({"id": "child", "title": "子", "function": ["device"],
    "schema": {"properties": {"up": {"type": "object", "relate": {"id": "parent"}}}}})");
  std::string message;
  try {
    // No `function` is sent: the stored one marks the child as a device model, and so the data
    // points are checked at all.
    Update("child", R"({"computed": {"tags": [{"id": "t9", "name": "子点"}]}})");
  } catch (const std::exception& e) {
    message = e.what();
  }
  // The message is compared because it names the clashing id.
  EXPECT_EQ(message, "计算数据点之间标识[t9]重复");

  // A parent that does not compute automatically is not looked at.
  Update("parent", R"({"computed": {"auto": false, "tags": []}})");
  // The same document as the refused one; an exception here would fail the test, so no further
  // check is needed.
  Update("child", R"({"computed": {"tags": [{"id": "t9", "name": "子点"}]}})");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelUpdateTest);

}  // namespace
}  // namespace model
