// The record tables, per-asset tables and the model collection as each engine creates
// and widens them from a definition.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/model/store/store_writes.h"
#include "core/model/store/store_unique_fields.h"
#include "core/model/store/layout.h"
#include "core/model/store/store_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/testing/captured_log.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

// Runs each test on the engine its parameter selects. The tests migrate through store_->layouts(),
// then compare two results: the columns the database really has, read with ColumnKinds, and the
// layout left in caches_. Expected kinds are written in abstract form and passed through Reported
// wherever engines differ.
class ModelDdlTest : public testing::StoreTest {
 protected:
  // The kind the engine reports for an abstract kind: SQLite keeps times as text and
  // booleans as integers.
  std::string Reported(const std::string& kind) {
    // Only SQLite needs translating, and only for time and bool; its other kinds, bytes and float
    // among them, are expected back under their abstract names.
    if (dialect() != db::Dialect::kSQLite) return kind;
    if (kind == "time") return "string";
    if (kind == "bool") return "int";
    return kind;
  }
};

// Puts one field per case into a single definition and migrates it once, so every rule for
// choosing a column is checked against the same table. The second half writes a record through the
// cached layout and reads it back.
TEST_P(ModelDdlTest, FieldDefinitionsGiveTheirColumns) {
  struct Case {
    // The key is both the field's name and the expected column's name. The last three cases use
    // names of fixed columns on purpose, to show what a field of that name changes.
    const char* key;
    const char* definition;
    const char* kind;  // "" for no column
  };
  // The cases pin precedence as well as kinds. A dbType of bytes wins over a format, while any
  // other text in dbType, even an empty one, leaves a string field without a column. A dbType that
  // is not text is ignored. Both bytes and Double must match in case: "double" falls back to int,
  // but "Bytes" gives no column at all.
  const Case cases[] = {
      {"s_plain", R"({"type":"string","title":"名称"})", "string"},
      {"s_dbtype_other", R"({"type":"string","dbType":"varchar"})", ""},
      {"s_dbtype_empty", R"({"type":"string","dbType":""})", ""},
      {"s_bytes", R"({"type":"string","dbType":"bytes"})", "bytes"},
      {"s_bytes_case", R"({"type":"string","dbType":"Bytes"})", ""},
      {"s_bytes_format", R"({"type":"string","dbType":"bytes","format":"date"})", "bytes"},
      {"s_date", R"({"type":"string","format":"date"})", "time"},
      {"s_time", R"({"type":"string","format":"time"})", "time"},
      {"s_datetime", R"({"type":"string","format":"datetime"})", "time"},
      {"s_custom", R"({"type":"string","format":"custom"})", "time"},
      {"s_email", R"({"type":"string","format":"email"})", ""},
      {"s_auto", R"({"type":"string","createForm":"autoCreate"})", "time"},
      {"s_form_other", R"({"type":"string","createForm":"manual"})", ""},
      {"s_format_and_form", R"({"type":"string","format":"date","createForm":"autoCreate"})", "time"},
      {"s_dbtype_not_text", R"({"type":"string","dbType":1})", "string"},
      {"n_int", R"({"type":"number"})", "int"},
      {"n_double", R"({"type":"number","dbType":"Double"})", "float"},
      {"n_double_case", R"({"type":"number","dbType":"double"})", "int"},
      {"b", R"({"type":"boolean"})", "bool"},
      {"o", R"({"type":"object","relate":{"id":"other"}})", "string"},
      {"a", R"({"type":"array"})", "string"},
      {"x_integer", R"({"type":"integer"})", ""},
      {"x_date", R"({"type":"date"})", ""},
      {"x_type_not_text", R"({"type":1})", ""},
      {"x_no_type", R"({"title":"t"})", ""},
      {"x_not_a_document", R"("string")", ""},
      {"creator", R"({"type":"string","title":"填报人"})", "string"},
      {"connectTime", R"({"type":"number"})", "int"},
      {"id", R"({"type":"number"})", ""},
  };
  json::object props;
  for (const auto& tc : cases) props[tc.key] = json::Parse(tc.definition);
  json::object def{{"id", "m1"}, {"schema", json::object{{"properties", props}}}};
  store_->layouts().ChangeTableStruct(project_, "m1", def);

  auto columns = ColumnKinds("m1");
  for (const auto& tc : cases) {
    // The id case asks for a number, yet the table still has its own text key of that name, so
    // neither branch below fits; the key is asserted after the loop.
    if (std::string(tc.key) == "id") continue;
    if (*tc.kind == 0) {
      EXPECT_FALSE(columns.contains(tc.key)) << tc.key;
    } else {
      // Indexing a missing key yields an empty string, which matches no expected kind, so an
      // absent column fails here with its key in the message.
      EXPECT_EQ(columns[tc.key], Reported(tc.kind)) << tc.key;
    }
  }
  EXPECT_EQ(columns["id"], "string");
  EXPECT_EQ(columns["createTime_default"], Reported("time"));
  // Of the 29 cases 18 name a kind, so 20 columns are expected. The two extra are id and
  // createTime_default; creator and connectTime are already counted among the cases, and a
  // duplicate or leftover column would break the sum.
  size_t with_column = 0;
  for (const auto& tc : cases) with_column += *tc.kind != 0;
  EXPECT_EQ(columns.size(), with_column + 2) << "one creator and one connectTime, from their fields";

  // The cached layout is the one migrated: the field's title is the creator's comment, the
  // auto-created time is filled on insert, the record id stays text.
  auto layout = caches_->table_data.Get(project_)->Get("m1");
  // Stops the test on a missing entry, because the lines below dereference it. The pointer must
  // also outlive the records, which carry only its raw address.
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->FindColumn("creator")->comment, "填报人");
  EXPECT_EQ(layout->FindColumn("id")->type, entity::ColumnType::kText);
  // Sets just four fields, so the read-back also shows what happens to the ones left out. The
  // bytes include 0 and 255, the two ends of a byte's range.
  std::vector<db::Record> records{
      {entity::RowFromJson(*layout, Doc(R"({"id":"r1","n_int":0,"s_plain":"x","s_bytes":[0,255,16,92,39]})")),
       layout.get()}};
  client_->Save(c_, project_, "m1", &records);
  entity::Row back;
  ASSERT_TRUE(client_->FindByID(c_, project_, "m1", std::string("r1"), &back, layout.get()));
  // The document named neither s_auto nor s_date, so the difference between them comes from
  // createForm alone: autoCreate fills the time at the write, while a plain date stays null.
  EXPECT_FALSE(back.IsNull("s_auto"));
  EXPECT_FALSE(back.IsNull("createTime_default"));
  EXPECT_TRUE(back.IsNull("s_date"));
  json::object doc = entity::RowToJson(*layout, back);
  EXPECT_EQ(doc.at("n_int"), json::value(0)) << "numbers are always written";
  // The field b was never set, yet it appears as false, unlike the unset time and text below,
  // which are dropped from the document.
  EXPECT_EQ(doc.at("b"), json::value(false));
  EXPECT_FALSE(doc.contains("s_date")) << "an unset optional time is left out";
  EXPECT_FALSE(doc.contains("a")) << "an empty text is left out";
  EXPECT_EQ(json::Marshal(doc.at("s_bytes")), "[0,255,16,92,39]") << "bytes keep every value";
}

TEST_P(ModelDdlTest, DefinitionWithoutFieldsGivesTheFixedColumns) {
  // One definition has no schema, the other has properties as an array instead of an object; both
  // count as having no fields. The second pass runs on the table the first one made, so it also
  // shows that repeating a migration changes nothing.
  for (const char* def : {R"({"id":"m2"})", R"({"id":"m2","schema":{"properties":[]}})"}) {
    store_->layouts().ChangeTableStruct(project_, "m2", Doc(def));
    auto columns = ColumnKinds("m2");
    // Compares the whole map, so an extra column fails too. connectTime is a time here, while a
    // number field of that name turns it into an int in the test above.
    EXPECT_EQ(columns, (std::map<std::string, std::string>{{"id", "string"},
                                                           {"creator", "string"},
                                                           {"connectTime", Reported("time")},
                                                           {"createTime_default", Reported("time")}}))
        << def;
  }
}

TEST_P(ModelDdlTest, MigrationsOnlyAddAndArchiveKeepsTheModelsEntry) {
  store_->layouts().ChangeTableStruct(project_, "m3", Doc(R"({"id":"m3","schema":{"properties":{"a":{"type":"string"}}}})"));
  // The second definition no longer has a. The table keeps that column, since a migration does not
  // drop any, but the cached layout describes only the newest definition.
  store_->layouts().ChangeTableStruct(project_, "m3", Doc(R"({"id":"m3","schema":{"properties":{"b":{"type":"number"}}}})"));
  auto columns = ColumnKinds("m3");
  EXPECT_TRUE(columns.contains("a"));
  EXPECT_EQ(columns["b"], "int");
  EXPECT_FALSE(caches_->table_data.Get(project_)->Get("m3")->FindColumn("a")) << "the entry is replaced";

  // The table name and the definition's id differ here: the columns go to the archive table, while
  // the cache entry is keyed by the id m3 and so replaces the model's own layout.
  store_->layouts().ChangeTableStruct(project_, "m3_@archive", Doc(R"({"id":"m3","schema":{"properties":{"c":{"type":"boolean"}}}})"));
  EXPECT_TRUE(ColumnKinds("m3_@archive").contains("c"));
  EXPECT_TRUE(caches_->table_data.Get(project_)->Get("m3")->FindColumn("c")) << "cached under the model id";
  EXPECT_FALSE(caches_->table_data.Get(project_)->Get("m3_@archive"));
}

TEST_P(ModelDdlTest, IdentifiersOfEveryAllowedKindCreateWidenAndReadBack) {
  const char* ids[] = {"m!$():-@_x", "模型甲", "Ab-9_@(x)"};
  for (const char* id : ids) {
    json::object def{{"id", id},
                     {"title", std::string("t") + id},
                     {"function", json::array{"dev-ice", "功能", "ü_x"}},
                     {"schema", Doc(R"({"properties":{"a-b":{"type":"string"},"c_d":{"type":"number"},
                        "温度":{"type":"number","dbType":"Double"},"ñandú":{"type":"boolean"},"файл":{"type":"string"}}})")}};
    // The empty old id marks a new model, so the checks against ids already in use run as well.
    // This has to come before SaveModel, after which the id would be taken by its own row.
    ASSERT_NO_THROW(store_->writes().CheckID(c_, project_, id, "")) << id;
    ASSERT_NO_THROW(SaveModel(def)) << id;
    // A second version widens the same tables.
    def["function"].as_array().push_back(json::string("第二"));
    def["schema"].as_object()["properties"].as_object()["新-字段"] = Doc(R"({"type":"string"})");
    // The three calls widen three different tables: the model's own record table, then
    // table_record and table, which the models of this loop share and which get one column per
    // feature.
    ASSERT_NO_THROW(store_->layouts().ChangeTableStruct(project_, id, def)) << id;
    ASSERT_NO_THROW(store_->layouts().ChangeTableRecordStruct(project_, "table_record", def)) << id;
    ASSERT_NO_THROW(store_->layouts().ChangeTableStructStruct(project_, def)) << id;

    auto columns = ColumnKinds(id);
    for (const char* col : {"a-b", "c_d", "温度", "ñandú", "файл", "新-字段"}) EXPECT_TRUE(columns.contains(col)) << id << col;
    auto layout = caches_->table_data.Get(project_)->Get(id);
    std::vector<db::Record> records{
        {entity::RowFromJson(*layout, Doc(R"({"id":"r1","a-b":"x","温度":1.5,"ñandú":true,"新-字段":"y"})")),
         layout.get()}};
    client_->Save(c_, project_, id, &records);
    entity::Row back;
    ASSERT_TRUE(client_->FindByID(c_, project_, id, std::string("r1"), &back, layout.get())) << id;
    // The value 1.5 survives only in a float column, so this also proves that the Double type held
    // for a name outside ASCII.
    EXPECT_EQ(back.Get("温度"), entity::Value(1.5)) << id;
    EXPECT_EQ(back.Text("新-字段"), "y") << id;

    // The last feature came only with the second version, so finding it in both shared tables
    // shows that they were widened after the model was first saved.
    for (const char* feature : {"dev-ice", "功能", "ü_x", "第二"}) {
      EXPECT_TRUE(ColumnKinds("table").contains(feature)) << feature;
      EXPECT_TRUE(ColumnKinds("table_record").contains(feature)) << feature;
    }
    // An unknown id would give a document whose id is empty, so this equality proves that the row
    // was really found.
    json::object stored = store_->GetDynamic(c_, project_, id, def);
    EXPECT_EQ(stored.at("id"), json::value(id));
  }
}

TEST_P(ModelDdlTest, UnusableKeysFailWithNothingCachedOrTouched) {
  // At 65 characters the name is too long for every engine under test except SQLite, which accepts
  // it; hence the false in its case.
  const std::string long_key(65, 'k');
  struct Case {
    std::string properties;
    bool refused_everywhere;
  };
  // Keys collide when they differ only in case or in a dash: a-b meets ab, and CONNECT-TIME meets
  // the fixed connectTime. The long key must stay last, because SQLite accepts it and then creates
  // and caches "bad", which would spoil the emptiness checks of any case after it.
  const Case cases[] = {
      {R"({"Ab":{"type":"string"},"ab":{"type":"string"}})", true},
      {R"({"a-b":{"type":"string"},"ab":{"type":"number"}})", true},
      {R"({"ID":{"type":"string"}})", true},
      {R"({"Creator":{"type":"string"}})", true},
      {R"({"createTime_default":{"type":"string"}})", true},
      {R"({"CONNECT-TIME":{"type":"number"}})", true},
      {R"({"1a":{"type":"string"}})", true},
      {R"({"_a":{"type":"string"}})", true},
      {R"({"a.b":{"type":"string"}})", true},
      {R"({")" + long_key + R"(":{"type":"string"}})", false},
  };
  for (const auto& tc : cases) {
    json::object def{{"id", "bad"}, {"schema", json::object{{"properties", json::Parse(tc.properties)}}}};
    // CodeOf gives 0 when nothing is thrown, which is how the accepted long key on SQLite is told
    // from a refusal.
    const int64_t code = CodeOf([&] { store_->layouts().ChangeTableStruct(project_, "bad", def); });
    const bool refused = tc.refused_everywhere || dialect() != db::Dialect::kSQLite;
    EXPECT_EQ(code, refused ? 120200029 : 0) << tc.properties;
    if (refused) {
      EXPECT_FALSE(caches_->table_data.Get(project_)->Get("bad")) << tc.properties;
      EXPECT_TRUE(ColumnKinds("bad").empty()) << tc.properties;
    }
  }
  // Feature names collide the same way, with the fixed columns of the table that holds them.
  struct FeatureCase {
    const char* features;
    bool in_asset_table, in_collection;
  };
  // Each table refuses names that meet its own fixed columns: title exists only in the model
  // collection, and Name meets the name column of the per-asset table. The first two cases are
  // unusable in either table.
  const FeatureCase feature_cases[] = {
      {R"(["dev-ice","device"])", true, true},
      {R"(["1x"])", true, true},
      {R"(["title"])", false, true},
      {R"(["Name"])", true, false},
  };
  // Only the refused combinations are run. Migrating an accepted one would create a table and
  // break the two checks after the loop, which expect both shared tables to be absent.
  for (const auto& tc : feature_cases) {
    json::object def{{"id", "bad2"}, {"function", json::Parse(tc.features)}};
    if (tc.in_asset_table) {
      EXPECT_EQ(CodeOf([&] { store_->layouts().ChangeTableRecordStruct(project_, "table_record", def); }), 120200029)
          << tc.features;
      EXPECT_FALSE(caches_->table_record.Get(project_)->Get("bad2"));
    }
    if (tc.in_collection) {
      EXPECT_EQ(CodeOf([&] { store_->layouts().ChangeTableStructStruct(project_, def); }), 120200029) << tc.features;
      EXPECT_FALSE(caches_->table.Get(project_)->Get("bad2"));
    }
  }
  EXPECT_TRUE(ColumnKinds("table_record").empty());
  EXPECT_TRUE(ColumnKinds("table").empty());
}

TEST_P(ModelDdlTest, PerAssetTablesEndWithBothColumnSets) {
  json::object def = Doc(R"({"id":"m4","function":["device","id"]})");
  store_->layouts().ChangeTableRecordStruct(project_, "table_record", def);
  // Migrates the same table for another model through the acquisition path. The columns expected
  // below must be there after both calls, so neither migration may remove what the other needs.
  store_->layouts().MigrateAcquisitionAssetTable(project_, "table_record", Doc(R"({"id":"m5"})"));
  auto columns = ColumnKinds("table_record");
  for (const char* col : {"device", "id", "name", "tableInfo", "tableData", "creator", "modifyUser"}) {
    EXPECT_EQ(columns[col], "string") << col;
  }
  EXPECT_EQ(columns["modifyTime"], Reported("time"));
  EXPECT_EQ(columns["createTime"], Reported("time"));
  auto layout = caches_->table_record.Get(project_)->Get("m4");
  EXPECT_EQ(layout->FindColumn("id")->comment, "id") << "the feature id is the key";
  EXPECT_EQ(layout->FindColumn("id")->size, 0);
  EXPECT_FALSE(caches_->table_record.Get(project_)->Get("m5")) << "the acquisition caches nothing";
}

// A record table made before its unique field had an index gets it at start once its rows
// allow; until then start-up names the table, the field and the count of repeated values.
TEST_P(ModelDdlTest, UniqueFieldIndexesOfTablesOfBefore) {
  // The two definitions differ only in the unique flag. The record table is made from the plain
  // one and the stored model row holds the unique one, which reproduces a table older than its
  // index.
  const json::object plain = Doc(R"({"id":"m5","title":"M5","schema":{"properties":{"code":{"type":"string"}}}})");
  const json::object unique =
      Doc(R"({"id":"m5","title":"M5","schema":{"properties":{"code":{"type":"string","unique":true}}}})");
  store_->layouts().ChangeTableStruct(project_, "m5", plain);
  std::vector<db::Record> model{{entity::TableSchema().ToEntity(unique), &entity::TableSchema().Table()}};
  // The collection has to exist before the model row is saved; start-up finds the unique field
  // through that row, not through the record table.
  client_->UpdateTable(c_, project_, "table", entity::TableSchema().Table());
  client_->Save(c_, project_, "table", &model);
  const entity::TableDesc layout = layout::RecordTable(unique, {});
  auto insert = [&](const std::string& id, const std::string& code) {
    entity::Row row;
    row.Set("id", id);
    row.Set("code", code);
    std::vector<db::Record> rows{{row, &layout}};
    client_->Create(c_, project_, "m5", &rows);
  };
  // A is held by two records and B by one, so exactly one repeated value is reported below.
  insert("r1", "A");
  insert("r2", "A");
  insert("r3", "B");
  {
    testing_support::CapturedLog log;
    store_->unique_fields().AddUniqueFieldIndexes();
    EXPECT_EQ(log.Count("WARN", "的字段 code 有 1 个重复的值"), 1);
  }
  insert("r4", "B");  // no index yet
  // Removing r2 and r4 leaves r1 with A and r3 with B, so the next run finds no repeats and can
  // build the index.
  client_->DeleteByID(c_, project_, "m5", std::string("r2"));
  client_->DeleteByID(c_, project_, "m5", std::string("r4"));
  store_->unique_fields().AddUniqueFieldIndexes();
  EXPECT_THROW(insert("r5", "A"), std::exception) << "the index holds the values apart";
  insert("r6", "");  // empty texts are no value
  // A fresh value still goes in, so the refusal of r5 came from its repeated A and not from the
  // insert itself.
  insert("r7", "C");
}

// A model without a record table (its id just changed, or another instance is deleting it)
// gets none from start-up's index migration: its first record makes it.
TEST_P(ModelDdlTest, UniqueFieldIndexesMakeNoTableOfTheirOwn) {
  // Stores two model rows without ever migrating their record tables. Each would call for an index
  // for a different reason: m6 through its unique field, m7 through its device feature.
  std::vector<db::Record> models;
  for (const char* definition : {
           R"({"id":"m6","title":"M6","schema":{"properties":{"code":{"type":"string","unique":true}}}})",
           R"({"id":"m7","title":"M7","function":["device"],"schema":{"properties":{"name":{"type":"string"}}}})"}) {
    models.push_back({entity::TableSchema().ToEntity(Doc(definition)), &entity::TableSchema().Table()});
  }
  client_->UpdateTable(c_, project_, "table", entity::TableSchema().Table());
  client_->Save(c_, project_, "table", &models);
  store_->unique_fields().AddUniqueFieldIndexes();
  EXPECT_TRUE(ColumnKinds("m6").empty()) << "a unique field's index";
  EXPECT_TRUE(ColumnKinds("m7").empty()) << "a device name's index";
}

// The TEST_P bodies above run only through this instantiation, once per engine, which is why they
// branch on dialect().
DB_INSTANTIATE_ON_EVERY_ENGINE(ModelDdlTest);

}  // namespace
}  // namespace model
