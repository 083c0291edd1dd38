// Model replace on each engine: the whole definition replaces the row, the stored model
// is only the old side of the comparisons, and an unknown id inserts the model.
#include <gtest/gtest.h>

#include <string>

#include "core/model/write/logic_write_test_support.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

// Runs against the stored rows and real columns of the engine under test. The helper passes the id
// apart from the document, so the JSON bodies need not carry one.
class ModelReplaceTest : public testing::LogicWriteTest {
 protected:
  void Replace(const std::string& id, std::string_view doc) { logic_->Replace(c_, project_, user_, id, Doc(doc)); }
};

TEST_P(ModelReplaceTest, TheDefinitionReplacesTheRowAndItsColumns) {
  Create(R"({"id": "m1", "title": "旧", "icon": "i1", "function": ["device"],
    "schema": {"properties": {"a": {"type": "string"}, "b": {"type": "string"}}}})");
  // The model holds no records, so "b" can turn from text to number with no value to lose. "a" is
  // dropped because the new schema leaves it out, and "n" is added.
  Replace("m1", R"({"title": "新", "schema": {"properties": {"b": {"type": "number"}, "n": {"type": "boolean"}}}})");
  EXPECT_EQ(RowText("m1", "title"), "新");
  // What the document lacks is written empty.
  EXPECT_EQ(RowText("m1", "icon"), "");
  auto columns = ColumnKinds("m1");
  EXPECT_FALSE(columns.contains("a"));
  // A number without a dbType gets an integer column; with "Double" it would be "float".
  EXPECT_EQ(columns["b"], "int");
  EXPECT_TRUE(columns.contains("n"));
  // The id column stays although the new schema does not name it.
  EXPECT_TRUE(columns.contains("id"));
}

TEST_P(ModelReplaceTest, RefusalsLeaveModelAndColumns) {
  Create(R"({"id": "m1", "title": "甲", "schema": {"properties": {"a": {"type": "string"}}}})");
  // Exists only to own the title that the first case asks for.
  Create(R"({"id": "m2", "title": "乙"})");
  const auto before = ColumnKinds("m1");
  struct Case {
    const char* name;
    const char* doc;
    int64_t code;
  };
  // The last two cases keep m1's own title, which does not count as taken, so they get as far as
  // the schema rules.
  const Case cases[] = {
      {"title of another model", R"({"title": "乙"})", 120010003},
      {"keys differing by case", R"({"title": "甲", "schema": {"properties": {"X": {"type": "string"}, "x": {"type": "number"}}}})",
       120200012},
      {"id field not a text", R"({"title": "甲", "schema": {"properties": {"id": {"type": "boolean"}}}})", 120200002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { Replace("m1", c.doc); }), c.code);
    // Checked after each case, as all of them run against the same m1 and a partial change would
    // spoil the next.
    EXPECT_EQ(ColumnKinds("m1"), before);
    EXPECT_EQ(RowText("m1", "title"), "甲");
  }
}

TEST_P(ModelReplaceTest, CreatorAndCreationTimeStayAsStored) {
  Create(R"({"id": "m1", "title": "甲"})");
  const std::string created = RowText("m1", "createTime");
  ASSERT_EQ(RowText("m1", "creator"), "u1");
  // A different user from the creator "u1", so a replace that fell back to the caller would show
  // up as "u2".
  logic::Caller other{"u2", "127.0.0.1", "user"};
  logic_->Replace(c_, project_, other, "m1", Doc(R"({"title": "乙"})"));
  EXPECT_EQ(RowText("m1", "title"), "乙");
  EXPECT_EQ(RowText("m1", "creator"), "u1");
  EXPECT_EQ(RowText("m1", "createTime"), created);
  // A model new under its id is the caller's.
  logic_->Replace(c_, project_, other, "m2", Doc(R"({"title": "丙"})"));
  // With no stored row to keep a creator from, KeepCreation fills in the caller.
  EXPECT_EQ(RowText("m2", "creator"), "u2");
}

TEST_P(ModelReplaceTest, AnUnknownIdInsertsTheModel) {
  Replace("fresh", R"({"title": "新", "function": [], "schema": {"properties": {"a": {"type": "string"}}}})");
  EXPECT_EQ(RowText("fresh", "title"), "新");
  EXPECT_TRUE(ColumnKinds("fresh").contains("a"));
}

TEST_P(ModelReplaceTest, ShownDataPointsLeftOutLoseTheirDisplayProperty) {
  Create(R"({"id": "dev", "title": "设备", "function": ["device"],
    "defaultProperties": {"name": {"type": "string"}},
    "device": {"tags": [{"id": "t1", "name": "温度", "showInTableSetting": {"showInTable": true}},
                        {"id": "t2", "name": "压力"}]}})");
  // Without this precondition the final check would also pass if the property had never been
  // generated.
  ASSERT_NE(RowText("dev", "defaultProperties").find("tags_t1"), std::string::npos);
  // "device" stays in the function list because the display properties are only synced for device
  // models; t1 is then missing against the stored tags.
  Replace("dev", R"({"title": "设备", "function": ["device"], "defaultProperties": {"name": {"type": "string"}},
    "device": {"tags": [{"id": "t2", "name": "压力"}]}})");
  EXPECT_EQ(RowText("dev", "defaultProperties").find("tags_t1"), std::string::npos);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelReplaceTest);

}  // namespace
}  // namespace model
