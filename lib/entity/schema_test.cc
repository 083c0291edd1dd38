// The shared conversion rules, on a small kind of the test's own.
#include "lib/entity/schema.h"
#include "lib/entity/kind_test_support.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <ctime>

#include "lib/entity/text_seam.h"
#include "lib/entity/to_string.h"
#include "lib/util/time_zone.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;

const Schema& ProbeSchema();

// The nested kind behind the probe's "owner" and "children" fields. The function itself is handed
// to those fields, and the static local builds the schema on the first call, so later calls share
// one finished table. Its only JSON field gives the error tests something to break inside a nested
// row.
const Schema& ChildSchema() {
  static const Schema s = [] {
    Schema s("child", "child");
    s.Id("id");
    s.Json("config", "config", DocType::kObject);
    // Derives the table description from the fields added so far, so it comes after the last one.
    s.Finish();
    return s;
  }();
  return s;
}

// Holds one field for most of the common rules, each with few options set, so the tests see mainly
// the rules' default behaviour.
const Schema& ProbeSchema() {
  static const Schema s = [] {
    Schema s("probe", "probe");
    s.Id("唯一标识");
    s.Name("名称");
    s.Text("remark", "备注");
    s.Bool("flag", "flag");
    s.Double("order", "order");
    // The label differs from the key in its capital letter, which lets the error test tell that
    // messages take the label. "startTime" below has none and is reported by its key.
    s.Json("config", "配置", DocType::kObject).Err("Config");
    s.Time("startTime", "开始");
    s.CreateTime("创建时间");
    // RowKey changes the JSON key of the row form only; the column is still found as "owner".
    s.Relation("owner", "owner", ChildSchema).RowKey("ownerID");
    s.RelationAny("tableData", "record");
    s.TreeParent("parent", "parent");
    s.RelatedList("children", ChildSchema, "childIds").Err("child");
    // This key has no column. Its value travels in row.carried and appears in the document
    // together with the related rows of "children".
    s.DocOnly("childIds", DocType::kTextList);
    s.Finish();
    return s;
  }();
  return s;
}


class ProbeTest : public ::testing::Test {
 protected:
  // The "+08:00" texts expected in the time cases hold only while this is the local zone.
  void SetUp() override { util::timex::Zone::SetLocal(util::timex::Zone::Named("Asia/Shanghai")); }
};

// A row's columns meet the kind's fields by name: fields declared out of name order, two
// fields on one column, columns the kind lacks before, between and after them, and a kind
// whose table is not finished (its fields searched for one by one) give one document.
TEST_F(ProbeTest, FieldsFindTheirColumnsWhateverTheOrder) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finished" : "not finished");
    Schema s("walk", "walk");
    s.Text("zeta", "z");
    s.Id("id");
    s.BoolAlways("mid", "m");
    s.BoolAlways("mid", "m again");  // written whatever the row holds: a miss would write false
    s.Text("alpha", "a");
    if (finished) s.Finish();
    Row row;
    // "aaa", "kappa" and "zz" match no field. They must be passed over without costing a
    // neighbouring field its column.
    row.Set("aaa", std::string("before"));
    row.Set("alpha", std::string("A"));
    row.Set("id", std::string("1"));
    row.Set("kappa", std::string("between"));
    row.Set("mid", true);
    row.Set("zeta", std::string("Z"));
    row.Set("zz", std::string("after"));
    // Keys come out in the order the fields were declared, not in column order, and the two fields
    // on "mid" give a single key.
    EXPECT_EQ(json::serialize(s.FromEntity(row)), R"({"zeta":"Z","id":"1","mid":true,"alpha":"A"})");
    // With only "zeta" in the row, "id" and "alpha" vanish from the document, while "mid" still
    // reads as false because its rule always writes it.
    Row sparse;
    sparse.Set("zeta", std::string("Z"));
    EXPECT_EQ(json::serialize(s.FromEntity(sparse)), R"({"zeta":"Z","mid":false})");
  }
}

TEST_F(ProbeTest, TextsAndObjectsKeepTheirNullRules) {
  const Schema& s = ProbeSchema();
  // An empty object is a value here and is stored as "{}", since the field lacks Min1. "flag" is
  // missing from the document, so its column stays NULL.
  Row row = s.ToEntity(Doc(R"({"name":"","remark":"","config":{}})"));
  EXPECT_EQ(row.Get("name"), Value(std::string()));  // empty text, not NULL
  EXPECT_TRUE(row.IsNull("remark"));
  EXPECT_EQ(row.Text("config"), "{}");
  EXPECT_TRUE(row.IsNull("flag"));

  // An explicit null is stored as NULL, whereas false and 0 are real values. The integer 0 has to
  // arrive as a double to equal Value(0.0).
  row = s.ToEntity(Doc(R"({"config":null,"flag":false,"order":0})"));
  EXPECT_TRUE(row.IsNull("config"));
  EXPECT_EQ(row.Get("flag"), Value(false));
  EXPECT_EQ(row.Get("order"), Value(0.0));

  json::object doc = s.FromEntity(row);
  EXPECT_FALSE(doc.contains("config"));
  // Nullable scalars keep false and 0 in the JSON form; empty texts are left out.
  EXPECT_EQ(s.Marshal(doc), R"({"flag":false,"order":0})");
}

TEST_F(ProbeTest, TimeTextsReadAsLocalClockTime) {
  struct Case {
    const char* text;
    const char* want;  // RFC 3339 of the stored value; "" when the text must fail
  };
  // An offset in the text is dropped, not converted: 08:00:00+02:00 stays 08:00 on the local
  // clock. A missing month or day becomes 1, but a time without seconds or an offset without its
  // colon fails.
  const Case cases[] = {
      {"2024-05-01", "2024-05-01T00:00:00+08:00"},
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00+08:00"},
      {"2024-05-01 08:00:00+02:00", "2024-05-01T08:00:00+08:00"},
      {"2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00+08:00"},
      {"2024-05-01 08:00:00", "2024-05-01T08:00:00+08:00"},
      {"2024", "2024-01-01T00:00:00+08:00"},
      {"2024-05", "2024-05-01T00:00:00+08:00"},
      {"2024-05-01T08:00", ""},
      {"2024-05-01T08:00:00+0800", ""},
      {"2999-12-31 23:59:59", "2999-12-31T23:59:59+08:00"},  // far-future "never" dates keep their year
      {"2200-01-01", "2200-01-01T00:00:00+08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::object doc{{"startTime", c.text}};
    if (!*c.want) {
      try {
        ProbeSchema().ToEntity(doc);
        ADD_FAILURE() << "parsed";
      } catch (const ConversionError& e) {
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the parser's own wording open.
        EXPECT_EQ(std::string(e.what()).rfind("probeSchema field startTime err, ", 0), 0u) << e.what();
      }
      continue;
    }
    Row row = ProbeSchema().ToEntity(doc);
    EXPECT_EQ(ProbeSchema().FromEntity(row).at("startTime").as_string(), c.want);
  }
  // The fraction is kept in the stored value.
  Row row = ProbeSchema().ToEntity(json::object{{"startTime", "2024-05-01T08:00:00.5Z"}});
  // The remainder of a whole second in nanoseconds is the fraction alone: .5 s gives 500000000.
  // The document form shown above omits it.
  auto ns = std::get<Time>(row.Get("startTime")).UnixNano() % 1000000000;
  EXPECT_EQ(ns, 500000000);
}

TEST_F(ProbeTest, RelationIdsFollowTheirRule) {
  struct Case {
    const char* doc;
    const char* owner;
    const char* table_data;
    const char* parent;
  };
  // The same numeric id 12 is turned into "12" for "tableData" but ignored for "parent", where
  // only text counts. An id that is an object gives no text, and "parentId" alone never sets the
  // parent column.
  const Case cases[] = {
      {R"({"owner":{"id":""}})", "", "", ""},
      {R"({"owner":{"id":"u1"}})", "u1", "", ""},
      {R"({"tableData":{"id":12}})", "", "12", ""},
      {R"({"tableData":{"id":{"a":1}}})", "", "", ""},
      {R"({"tableData":{"name":"x"}})", "", "", ""},
      {R"({"parent":{"id":12}})", "", "", ""},
      {R"({"parent":{"id":"c1"}})", "", "", "c1"},
      {R"({"parentId":"c1"})", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Row row = ProbeSchema().ToEntity(Doc(c.doc));
    EXPECT_EQ(row.Text("owner"), c.owner);
    EXPECT_EQ(row.Text("tableData"), c.table_data);
    EXPECT_EQ(row.Text("parent"), c.parent);
  }
}

TEST_F(ProbeTest, FromEntityErrorsNameTheKindAndField) {
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      {
        try {
          ProbeSchema().FromEntity(nullptr);
        } catch (const ConversionError& e) {
          EXPECT_STREQ(e.what(), "probe is nil");
          throw;
        }
      },
      ConversionError);

  Row row = ProbeSchema().NewRow();
  // Set directly on the row, because broken JSON text is needed in storage form to make the read
  // fail.
  row.Set("config", std::string("{bad"));
  try {
    ProbeSchema().FromEntity(row);
    ADD_FAILURE();
  } catch (const ConversionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("probe field Config err, ", 0), 0u) << e.what();
  }

  Row list = ProbeSchema().NewRow();
  // The first two children convert. "[1]" is valid JSON but not an object, so the failure falls on
  // the third, reported with zero-based index 2.
  for (const char* config : {"{}", "{}", "[1]"}) {
    Row child = ChildSchema().NewRow();
    child.Set("config", std::string(config));
    list.related["children"].push_back(child);
  }
  try {
    ProbeSchema().FromEntity(list);
    ADD_FAILURE();
  } catch (const ConversionError& e) {
    // Two patterns are nested: the probe's, with the label "child" and the index, around the child
    // kind's own message, which uses its key "config".
    EXPECT_EQ(std::string(e.what()).rfind("probe field child index [2] err, child field config err, ", 0), 0u)
        << e.what();
  }
}

TEST_F(ProbeTest, RelatedRowsAndIdListsTravelTogether) {
  Row row = ProbeSchema().NewRow();
  row.carried["childIds"] = json::array{"c1"};
  EXPECT_FALSE(ProbeSchema().FromEntity(row).contains("childIds"));  // ids without rows

  Row child = ChildSchema().NewRow();
  child.Set("id", std::string("c1"));
  row.related["children"].push_back(child);
  // The owner document is built from this row carried beside the parent; the test writes no owner
  // id itself.
  row.SetRelated("owner", child);
  json::object doc = ProbeSchema().FromEntity(row);
  EXPECT_EQ(json::serialize(doc.at("childIds")), R"(["c1"])");
  EXPECT_EQ(doc.at("owner").at("id").as_string(), "c1");
  EXPECT_EQ(doc.at("children").as_array().size(), 1u);
}

TEST_F(ProbeTest, TableDescriptionFollowsTheFieldTable) {
  const TableDesc& t = ProbeSchema().Table();
  EXPECT_EQ(t.name, "probe");
  const Column* id = t.FindColumn("id");
  // ASSERT stops the test here, as the next lines dereference the pointer.
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->primary_key && id->not_null);
  EXPECT_TRUE(t.IndexesOf("id").empty());  // the key keeps ids apart on its own
  EXPECT_TRUE(t.FindColumn("name")->not_null);
  EXPECT_TRUE(t.IndexesOf("name")[0]->unique);
  EXPECT_FALSE(t.FindColumn("remark")->not_null);
  EXPECT_EQ(t.FindColumn("createTime")->type, ColumnType::kTime);
  EXPECT_TRUE(t.FindColumn("createTime")->not_null);
  const Column* owner = t.FindColumn("owner");
  // The field was declared without Size or Index, so the length and the plain index checked below
  // come from the relation rule.
  EXPECT_EQ(owner->size, 24);
  EXPECT_EQ(owner->json_key, "ownerID");
  ASSERT_EQ(t.IndexesOf("owner").size(), 1u);
  EXPECT_FALSE(t.IndexesOf("owner")[0]->unique);
  EXPECT_EQ(t.FindColumn("children"), nullptr);  // never stored
}

TEST(ToStringTest, ScalarsByDynamicType) {
  struct Case {
    json::value v;
    const char* want;
  };
  // Whole doubles lose their decimal point and large ones are written without an exponent. Null,
  // arrays and objects all give empty text.
  const Case cases[] = {
      {nullptr, ""},         {false, "false"},          {int64_t{-7}, "-7"}, {uint64_t{200}, "200"},
      {"text", "text"},      {3.0, "3"},                {1.5, "1.5"},        {1e21, "1000000000000000000000"},
      {0.0001, "0.0001"},    {json::array{1}, ""},      {json::object{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToString(c.v), c.want) << json::serialize(c.v);
}

TEST(CustomBytesTest, ListOfNumbers) {
  // An absent value and an empty list stay distinct, "null" against "[]". Bytes are written as
  // unsigned decimal numbers, so 255 does not turn negative.
  EXPECT_EQ(MarshalCustomBytes(std::nullopt), "null");
  EXPECT_EQ(MarshalCustomBytes(CustomBytes{}), "[]");
  EXPECT_EQ(MarshalCustomBytes(CustomBytes{0, 255, 16}), "[0,255,16]");
}

}  // namespace
}  // namespace entity
