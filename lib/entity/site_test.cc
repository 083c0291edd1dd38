/*
 * Checks the site, theme, translation, script, tree, style and resource type schemas. A table of
 * documents is sent through ToEntity and FromEntity and compared as text, so key order and dropped
 * keys count as well as values. Separate tests then look at the rows in between, at related rows
 * with just an id or with bad content, at error messages, and at table names, columns and indexes.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::RoundTrip;

class SiteTest : public kind_test::KindTest {};

// doc is the input and want the text read back. They differ where a value is not kept: createTime
// is given but not returned, and empty objects and an empty description disappear, while isDefault
// false stays.
TEST_F(SiteTest, RoundTripsKeepTheDocumentKeys) {
  struct Case {
    const Schema& schema;
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {SiteSchema(),
       R"({"id":"s1","name":"门户","terminal":"pc","terminalSize":{"w":1},"routes":[{"a":1}],"homeRoute":{"p":"/"},)"
       R"("isDefault":false,"settings":{"k":"v"},"i18nProp":{"en":"x"},"createTime":"2024-05-01 08:00:00"})",
       R"({"id":"s1","name":"门户","terminal":"pc","terminalSize":{"w":1},"routes":[{"a":1}],"homeRoute":{"p":"/"},)"
       R"("isDefault":false,"settings":{"k":"v"},"i18nProp":{"en":"x"}})"},
      {ThemeSchema(), R"({"id":"t1","name":"暗","config":{"c":"#000"},"themeType":"dark"})",
       R"({"id":"t1","name":"暗","config":{"c":"#000"},"themeType":"dark"})"},
      {I18NSchema(), R"({"id":"i1","basic":{"a":"b"},"advanced":{}})", R"({"id":"i1","basic":{"a":"b"}})"},
      {ScriptSettingSchema(), R"({"id":"sc","name":"n","content":"return 1","description":""})",
       R"({"id":"sc","name":"n","content":"return 1"})"},
      {TreeStructSchema(), R"({"id":"tr","name":"n","data":"{not json"})", R"({"id":"tr","name":"n","data":"{not json"})"},
      {StyleSchema(), R"({"id":"st","name":"n","code":{"a":1},"config":{},"isDark":true,"chart":{"c":[1]}})",
       R"({"id":"st","name":"n","code":{"a":1},"isDark":true,"chart":{"c":[1]}})"},
      {StyleSchema(), R"({"id":"st","name":"n","isDark":false})", R"({"id":"st","name":"n","isDark":false})"},
      {ResourceTypeSchema(), R"({"id":"r","name":"泵"})", R"({"id":"r","name":"泵"})"},
  };
  // The input document is printed on failure to tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.schema, c.doc), c.want) << c.doc;
}

TEST_F(SiteTest, StyleStoresOnlyObjectsWithKeys) {
  // config is given but empty and code is missing; both must end as NULL. Storing {} for config
  // would break the rule that a stored object has at least one key.
  Row row = StyleSchema().ToEntity(Doc(R"({"id":"st","name":"n","config":{},"primary":{"p":1}})"));
  EXPECT_TRUE(row.IsNull("config"));
  EXPECT_TRUE(row.IsNull("code"));
  EXPECT_EQ(row.Text("primary"), R"({"p":1})");
  const auto& cols = StyleSchema().Table().columns;
  // Seven columns in declared order: id, name, code, config, isDark, primary, chart. That puts
  // chart at index 6.
  ASSERT_EQ(cols.size(), 7u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[6].name, "chart");
  EXPECT_EQ(ResourceTypeSchema().TableName(), "resource_type");
  EXPECT_EQ(CycleConfig().TableName(), "cron");
  EXPECT_EQ(CycleConfig().Table().columns.size(), 13u);
}

TEST_F(SiteTest, SiteSettingsAndRelations) {
  const Schema& s = SiteSchema();
  Row row = s.NewRow();
  row.Set("id", std::string("s1"));
  row.Set("dashboard", std::string("d1"));  // id only: the dashboard row was not fetched
  boost::json::object doc = s.FromEntity(row);
  // settings is NULL in the row but reads as {}, and writing that document stores "{}", so the
  // object is there from then on.
  EXPECT_TRUE(doc.at("settings").as_object().empty());
  EXPECT_FALSE(doc.contains("dashboard"));
  EXPECT_EQ(s.ToEntity(doc).Text("settings"), "{}");

  // The theme has an empty id and the dashboard a real one. The empty id is stored as empty text,
  // not as NULL.
  Row with_theme = s.ToEntity(Doc(R"({"theme":{"id":""},"dashboard":{"id":"d1"}})"));
  EXPECT_EQ(with_theme.Get("theme"), Value(std::string()));
  EXPECT_EQ(with_theme.Text("dashboard"), "d1");

  Row theme = ThemeSchema().NewRow();
  // Valid JSON, but a list where an object is expected, so decoding the theme fails.
  theme.Set("config", std::string("[1]"));
  row.SetRelated("theme", theme);
  // Each level adds its own prefix: the site names the field Theme, as set with Err, and the theme
  // names config.
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([&] { s.FromEntity(row); }), "site field Theme err, theme field config err, "));
}

TEST_F(SiteTest, ThemeAndTranslationEdges) {
  Row theme = ThemeSchema().ToEntity(Doc(R"({"id":"t"})"));
  EXPECT_EQ(theme.Get("config"), Value(std::string()));  // empty text, never NULL
  EXPECT_FALSE(ThemeSchema().FromEntity(theme).contains("config"));

  Row i18n = I18NSchema().NewRow();
  // basic holds a valid empty object, so the error can come from nothing but advanced.
  i18n.Set("basic", std::string("{}"));
  i18n.Set("advanced", std::string("{bad"));
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([&] { I18NSchema().FromEntity(i18n); }), "i18n field Advanced err, "));

  struct Nil {
    const Schema& schema;
    const char* text;
  };
  // The wording is built from each schema's name, except for the tree, which sets its own text.
  for (const Nil& n : {Nil{ThemeSchema(), "theme is nil"}, Nil{I18NSchema(), "i18n is nil"},
                       Nil{ScriptSettingSchema(), "scriptSetting is nil"}, Nil{TreeStructSchema(), "TreeStruct is nil"},
                       Nil{SiteSchema(), "site is nil"}}) {
    EXPECT_EQ(ErrorOf([&] { n.schema.FromEntity(nullptr); }), n.text);
  }
}

TEST_F(SiteTest, TablesAndIndexes) {
  EXPECT_EQ(SiteSchema().TableName(), "site");
  EXPECT_EQ(ScriptSettingSchema().TableName(), "script_setting");
  EXPECT_EQ(TreeStructSchema().TableName(), "tree_struct");
  const TableDesc& t = SiteSchema().Table();
  // The column name and the JSON key differ for relations: rows use dashboard and theme, while the
  // table description maps them to dashboardId and themeID.
  EXPECT_EQ(t.FindColumn("dashboard")->json_key, "dashboardId");
  EXPECT_EQ(t.FindColumn("theme")->json_key, "themeID");
  EXPECT_EQ(t.FindColumn("theme")->size, 24);
  EXPECT_EQ(t.FindColumn("terminalSize")->comment, "终端尺寸");
  // Many sites may show the same dashboard, so its index must accept repeats. Names are unique,
  // and a second site with the same name is refused by the index.
  EXPECT_FALSE(t.IndexesOf("dashboard").front()->unique);
  EXPECT_TRUE(t.IndexesOf("name").front()->unique);
}

}  // namespace
}  // namespace entity
