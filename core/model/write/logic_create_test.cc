// Model create on each engine: the new id, the refusals, the completed definition and the
// tables, rows and relations it leaves.
#include <gtest/gtest.h>

#include <string>

#include "core/model/store/store_relations.h"
#include "core/model/write/logic_write_test_support.h"
#include "lib/format/sprintf.h"
#include "lib/testing/pattern.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

// The tests are parameterized, and the instantiation at the end of the file runs them on each
// database engine.
class ModelCreateTest : public testing::LogicWriteTest {};

// Follows one create without an id through what it leaves behind: the generated id, the stored
// row, the columns of three tables and the relation taken from a field's `relate`.
TEST_P(ModelCreateTest, ANewModelGetsItsIdRowTablesAndRelations) {
  const std::string id = Create(R"({
    "title": "泵", "function": ["device"],
    "schema": {"properties": {
      "name": {"type": "string", "config": "文本"},
      "flow": {"type": "number", "config": "数字"},
      "site": {"type": "object", "relate": {"id": "sites"}}},
      "form": ["name", "flow", "site"]}})");
  EXPECT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;

  const json::object stored = Stored(id);
  EXPECT_EQ(stored.at("title"), "泵");
  // The creator comes from the caller, not from the document.
  EXPECT_EQ(RowText(id, "creator"), "u1");
  // No order was sent and no model was there before, so NextOrder answers 0.
  EXPECT_EQ(stored.at("order"), 0.0);
  // The first field of the form that can show the model.
  EXPECT_EQ(stored.at("showField"), "name");

  auto record = ColumnKinds(id);
  EXPECT_EQ(record["name"], "string");
  // The field is declared as "number" with the config "数字", and its column is of an integer kind.
  EXPECT_EQ(record["flow"], "int");
  // These columns are in no part of the sent schema; the record table has them regardless.
  for (const char* fixed : {"id", "creator", "connectTime", "createTime_default"}) {
    EXPECT_TRUE(record.contains(fixed)) << fixed;
  }
  // A create makes the record table but no archive copy of it.
  EXPECT_FALSE(HasTable(id + std::string(store::kArchiveSuffix)));
  // The record table is not the sole one concerned: the create also hands migrations for these two
  // shared tables to the store.
  EXPECT_TRUE(ColumnKinds("table_record").contains("device"));
  EXPECT_TRUE(ColumnKinds("table").contains("device"));

  // The `relate` of "site" names "sites" as the parent; the two plain fields add no relation,
  // hence exactly one.
  const auto relations = store_->relations().GetParentTable(c_, project_, id);
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0], "sites");
}

// m1 finds no model and gets 0, m2 keeps its own 5, and m3 gets 5 + 1 = 6. The gap shows that the
// highest order counts, not the number of models.
TEST_P(ModelCreateTest, OrderFollowsTheHighestUnlessGiven) {
  Create(R"({"id": "m1", "title": "a"})");
  Create(R"({"id": "m2", "title": "b", "order": 5})");
  Create(R"({"id": "m3", "title": "c"})");
  EXPECT_EQ(Stored("m1").at("order"), 0.0);
  EXPECT_EQ(Stored("m2").at("order"), 5.0);
  EXPECT_EQ(Stored("m3").at("order"), 6.0);
  // No feature list stores an empty one.
  EXPECT_EQ(RowText("m1", "function"), "[]");
}

TEST_P(ModelCreateTest, RefusalsWriteNothing) {
  // The model the cases collide with: its id, its title and its catalog "c1" are each used by some
  // of them.
  Create(R"({"id": "taken", "title": "占用", "catalog": {"id": "c1"}})");
  struct Case {
    const char* name;
    const char* doc;
    int64_t code;
  };
  // Ids that are already claimed share one code, whether by a model, a service table, a cache or a
  // model's id followed by ":". The title without a catalog is refused although "占用" sits in "c1",
  // because it is compared with the models of all catalogs. Cases about titles, keys and order use
  // the free id "n1", so that the id check cannot be what refuses them.
  const Case cases[] = {
      {"id of a model", R"({"id": "taken", "title": "x"})", 120200028},
      {"id with a blank", R"({"id": "a b", "title": "x"})", 120200024},
      {"id with a full stop", R"({"id": "a.b", "title": "x"})", 120200024},
      {"blank id", R"({"id": "  ", "title": "x"})", 120200027},
      {"id naming a service table", R"({"id": "user", "title": "x"})", 120200028},
      {"id naming a cache", R"({"id": "loginInfo", "title": "x"})", 120200028},
      {"id extending a model's", R"({"id": "taken:x", "title": "x"})", 120200028},
      {"blank title", R"({"id": "n1", "title": " "})", 120010002},
      {"title in the same catalog", R"({"id": "n1", "title": "占用", "catalog": {"id": "c1"}})", 120010003},
      {"title without catalog", R"({"id": "n1", "title": "占用"})", 120010003},
      {"numeric key", R"({"id": "n1", "title": "x", "schema": {"properties": {"12": {"type": "string"}}}})",
       120200010},
      {"numeric key with point", R"({"id": "n1", "title": "x", "schema": {"properties": {"15.": {}}}})", 120200010},
      {"underscore key", R"({"id": "n1", "title": "x", "schema": {"properties": {"_x": {}}}})", 120200011},
      {"dollar key in draft", R"({"id": "n1", "title": "x", "draft": {"properties": {"$x": {}}}})", 120200011},
      {"keys differing by case", R"({"id": "n1", "title": "x", "schema": {"properties": {
          "Ab": {"type": "string"}, "ab": {"type": "string"}}}})", 120200012},
      {"order as text", R"({"id": "n1", "title": "x", "order": "1"})", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The code stays 0 when Create throws nothing, so a document accepted by mistake fails the
    // comparison below.
    int64_t code = 0;
    try {
      logic_->Create(c_, project_, user_, Doc(c.doc));
    } catch (const errors::ResponseError& e) {
      code = e.code();
    } catch (const std::exception&) {
      code = 400;  // the decoder's own complaint, answered as a bad request
    }
    EXPECT_EQ(code, c.code);
    // No case may leave a row "n1" behind. A leftover would also make the following cases with
    // that id fail with the code of a taken id.
    EXPECT_EQ(store_->Get(c_, project_, "n1").Text("id"), "");
  }
  // A title used in another catalog is free.
  Create(R"({"id": "n2", "title": "占用", "catalog": {"id": "c2"}})");
  // The catalog is sent as an object, but the row's column holds its bare id.
  EXPECT_EQ(RowText("n2", "catalog"), "c2");
  // Han characters, letters, digits and hyphens make an id.
  Create(R"({"id": "泵-1a", "title": "y"})");
}

// One document exercises the completing steps together: data points shown as fields, built-in
// fields merged into both groups, language copies, cleaned keys and the choice of `showField`.
TEST_P(ModelCreateTest, TheDefinitionIsCompleted) {
  const std::string id = Create(R"({
    "title": "设备", "function": ["device", "computed"],
    "languageType": {"checked": true, "languages": ["en", "ja"]},
    "defaultProperties": {"id": {"type": "string"}, "name": {"type": "string", "need": true}},
    "device": {"tags": [
      {"id": "t1", "name": "温度", "showInTableSetting": {"showInTable": true}},
      {"id": "t2", "name": "压力", "showInTableSetting": {"showInTable": true, "selectFieldKey": "k"}},
      {"id": "t3", "name": "湿度", "showInTableSetting": {"showInTable": true,
                                    "fieldSchema": {"type": "number", "config": "数字"}}}]},
    "schema": {"properties": {
      "note": {"type": "string", "config": "文本"},
      "note_fr": {"type": "string", "config": "文本", "isI18n": true},
      "my field#1": {"type": "string", "config": "文本"},
      "blob": {"config": "字节数组"},
      "calc": {"type": "string", "config": "公式"},
      "count": {"type": "number", "config": "数字"}},
      "form": ["calc", "count", "note"]},
    "dashboard": [{"id": "d1"}]})");
  const json::object stored = Stored(id);
  const json::object& schema = stored.at("schema").as_object();
  const json::object& props = schema.at("properties").as_object();

  // Display properties: the default one, the data point's own, none for a select field.
  const json::object& defaults = stored.at("defaultProperties").as_object();
  // t1 brings no `fieldSchema` and gets the text default, titled with its name. t3 brings one and
  // keeps its "number" type, while its title still comes from the data point. t2 has a
  // `selectFieldKey` and is left out.
  EXPECT_EQ(defaults.at("tags_t1").at("config"), "文本");
  EXPECT_EQ(defaults.at("tags_t1").at("key"), "tags_t1");
  EXPECT_EQ(defaults.at("tags_t1").at("title"), "温度");
  EXPECT_EQ(defaults.at("tags_t3").at("type"), "number");
  EXPECT_EQ(defaults.at("tags_t3").at("title"), "湿度");
  EXPECT_FALSE(defaults.contains("tags_t2"));
  // A display property does not stop at `defaultProperties`: it is merged into the schema and so
  // gets a column in the record table.
  EXPECT_TRUE(props.contains("tags_t1"));
  EXPECT_TRUE(ColumnKinds(id).contains("tags_t1"));

  // The built-in lists lead: "name", "id", then the others; the old entries follow.
  const json::array& form = schema.at("form").as_array();
  ASSERT_GE(form.size(), 2u);
  EXPECT_EQ(form[0], "name");
  EXPECT_EQ(form[1], "id");
  // "note" ends the sent form ["calc", "count", "note"], so finding it last shows that the
  // built-in entries were put in front.
  EXPECT_EQ(form.back(), "note");
  // "name" is required because its default property carries `need`.
  EXPECT_EQ(schema.at("required").as_array()[0], "name");
  // An empty draft becomes the built-in field group.
  EXPECT_EQ(stored.at("draft").at("key"), "modelProperties");
  EXPECT_EQ(stored.at("draft").at("title"), "模型属性");

  // Language copies rebuilt, keys cleaned, byte arrays typed.
  EXPECT_FALSE(props.contains("note_fr"));
  // The sent languages are "en" and "ja", so "note" gets these two copies, while the sent
  // "note_fr", marked `isI18n`, is dropped as a copy of an unlisted language.
  for (const char* copy : {"note_en", "note_ja"}) {
    ASSERT_TRUE(props.contains(copy)) << copy;
    EXPECT_EQ(props.at(copy).at("key"), copy);
    EXPECT_EQ(props.at(copy).at("isI18n"), true);
    EXPECT_EQ(props.at(copy).at("need"), false);
  }
  // The blank and the "#" are removed from "my field#1", and the property moves to the cleaned
  // key.
  EXPECT_TRUE(props.contains("myfield1"));
  EXPECT_FALSE(props.contains("my field#1"));
  // The field was sent with nothing but its config "字节数组"; both types are filled in, and the
  // column follows `dbType`.
  EXPECT_EQ(props.at("blob").at("dbType"), "bytes");
  EXPECT_EQ(props.at("blob").at("type"), "string");
  EXPECT_EQ(ColumnKinds(id)["blob"], "bytes");
  // The built-in fields lead the form: the first of them that can show the model.
  EXPECT_EQ(stored.at("showField"), "tags_t1");
  // A create links no dashboard.
  EXPECT_FALSE(stored.contains("dashboard"));
}

// In s1 the formula field "calc" is passed over for "count". In s2 the form offers nothing else,
// so the field stays empty. In s3 "calc" was sent as the choice and is kept, although it would not
// be picked by itself.
TEST_P(ModelCreateTest, ShowFieldIsTheFirstFormEntryThatCanShowTheModel) {
  const char* kSchema = R"("schema": {"properties": {
      "calc": {"type": "string", "config": "公式"}, "count": {"type": "number", "config": "数字"}},
      "form": %s})";
  struct Case {
    const char* id;
    const char* form;
    const char* show_field;  // sent
    const char* expected;
  };
  const Case cases[] = {
      {"s1", R"(["calc", "count"])", "", "count"},
      {"s2", R"(["calc"])", "", ""},
      {"s3", R"(["calc", "count"])", "calc", "calc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // An empty `showField` is sent as "", which ChooseShowField treats like a missing one. The id
    // doubles as the title, which keeps the titles distinct, as models without a catalog require.
    std::string doc = std::string(R"({"id": ")") + c.id + R"(", "title": ")" + c.id + R"(", "showField": ")" +
                      c.show_field + R"(", )" + format::Sprintf(kSchema, c.form) + "}";
    Create(doc);
    EXPECT_EQ(RowText(c.id, "showField"), c.expected);
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelCreateTest);

}  // namespace
}  // namespace model
