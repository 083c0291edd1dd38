// Relations between models and the department-type models, on every engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/model/store/store_relations.h"
#include "core/model/store/store_test_support.h"

namespace model {
namespace {

using store::TableSchema;
using testing::CodeOf;
using testing::Doc;

// The ids of a list of model documents, sorted: the store gives no order.
std::string Ids(const json::value& list) {
  // The result puts a space after each id: kid2 and kid give "kid kid2 ", and an empty list gives
  // the empty string. An id listed twice shows twice, so a comparison also catches duplicates.
  std::vector<std::string> ids;
  for (const auto& doc : list.as_array()) ids.emplace_back(doc.at("id").as_string());
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) out += id + " ";
  return out;
}

class ModelRelationsTest : public testing::StoreTest {
 protected:
  // A model whose fields relate to the given parents, in order.
  void SaveRelated(const std::string& id, std::vector<std::pair<std::string, std::string>> fields,
                   const std::string& extra = "") {
    // `extra` is pasted as raw JSON after the title, so it must start with a comma and hold whole
    // members. The schema is set afterwards and replaces one given there; with no fields the model
    // still gets an empty `properties` object.
    json::object props;
    for (const auto& [key, parent] : fields) {
      // "object" is one of the two field types that give a link row; the derive test below shows
      // "array" as the other and "string" as giving none.
      props[key] = json::object{{"type", "object"}, {"relate", json::object{{"id", parent}}}};
    }
    json::object def = Doc(R"({"id":")" + id + R"(","title":")" + id + "\"" + extra + "}");
    def["schema"] = json::object{{"properties", props}};
    SaveModel(def);
  }
};

TEST(ModelRelationsDeriveTest, RelationFieldsGiveLinkRows) {
  struct Case {
    const char* definition;
    const char* rows;  // relateKey>parentTableId, space separated
  };
  // An empty parent id still gives a row ("a> "), while a number as id, a plain text `relate`, a
  // field of type string, a `properties` that is a list and a missing schema give none without an
  // error.
  const Case cases[] = {
      {R"({"id":"c","schema":{"properties":{"a":{"type":"object","relate":{"id":"p"}},"b":{"type":"array","relate":{"id":"q"}}}}})",
       "a>p b>q "},
      {R"({"id":"c","schema":{"properties":{"a":{"type":"object","relate":{"id":""}}}}})", "a> "},
      {R"({"id":"c","schema":{"properties":{"a":{"type":"string","relate":{"id":"p"}}}}})", ""},
      {R"({"id":"c","schema":{"properties":{"a":{"type":"object","relate":{"id":5}},"b":{"type":"object","relate":"p"}}}})", ""},
      {R"({"id":"c","schema":{"properties":[]}})", ""},
      {R"({"id":"c"})", ""},
  };
  for (const auto& tc : cases) {
    std::string rows;
    for (const auto& r : store::Relations::GetTableRelations(Doc(tc.definition))) {
      // The child side of the link comes from the definition's own id, not from the field.
      EXPECT_EQ(r.Text("tableId"), "c");
      rows += r.Text("relateKey") + ">" + r.Text("parentTableId") + " ";
    }
    EXPECT_EQ(rows, tc.rows) << tc.definition;
  }
}

TEST_P(ModelRelationsTest, SummaryChildrenAndParents) {
  SaveRelated("lonely", {});
  // A model without links answers with three empty lists, not with nulls or missing keys.
  json::object empty = store_->relations().GetTableRelationsByDB(c_, project_, "lonely", "");
  EXPECT_EQ(json::Marshal(empty), R"({"child":[],"parent":[],"relateKeys":[]})");

  SaveRelated("parent", {}, R"(,"function":["x"])");
  SaveRelated("dept", {}, R"(,"function":["dataAuth"])");
  // The two models differ only in the type of `treeMark`: the boolean true here, the text "true"
  // in the next. The "treeMark" filter below must keep the first alone.
  SaveModel(Doc(R"({"id":"marked","title":"marked","schema":{"properties":{"k":{"type":"string","treeMark":true}}}})"));
  SaveModel(Doc(R"({"id":"marktext","title":"marktext","schema":{"properties":{"k":{"type":"string","treeMark":"true"}}}})"));
  // Seven fields cover the edge cases at once: two name the same parent, one names a model that
  // was not saved, and one names the child itself.
  SaveRelated("child", {{"a", "parent"}, {"b", "parent"}, {"d", "dept"}, {"g", "gone"}, {"m", "marked"},
                        {"t", "marktext"}, {"s", "child"}});

  // The id lists follow the link rows and are not made unique: fields a and b both name parent, so
  // child comes twice. In the same way the seven fields give seven parent ids, "gone" included.
  EXPECT_EQ(store_->relations().GetChildTable(c_, project_, "parent"), (std::vector<std::string>{"child", "child"}));
  EXPECT_EQ(store_->relations().GetParentTable(c_, project_, "child").size(), 7u);

  json::object all = store_->relations().GetTableRelationsByDB(c_, project_, "child", "");
  // Parents in the store's order: compare them as sets with their relate keys.
  std::map<std::string, std::string> key_of;
  // `relateKeys` runs parallel to `parent`, so the key at index i belongs to the parent at index
  // i. Seven links shrink to five entries: a and b merge into parent, which keeps b, and "gone"
  // has no model row.
  for (size_t i = 0; i < all.at("parent").as_array().size(); ++i) {
    key_of[std::string(all.at("parent").at(i).at("id").as_string())] =
        std::string(all.at("relateKeys").at(i).as_string());
  }
  EXPECT_EQ(key_of, (std::map<std::string, std::string>{
                        {"parent", "b"}, {"dept", "d"}, {"marked", "m"}, {"marktext", "t"}, {"child", "s"}}))
      << "the later field wins; a model that is gone is left out";
  EXPECT_EQ(Ids(all.at("child")), "child ") << "a model naming itself is its own child";
  const json::object& parent_doc = all.at("parent").at(0).as_object();
  // The loop refuses extra keys, so a column added to the summary's documents fails here.
  for (const auto& [key, v] : parent_doc) {
    EXPECT_TRUE(key == "id" || key == "title" || key == "schema" || key == "function") << key;
  }

  json::object marked = store_->relations().GetTableRelationsByDB(c_, project_, "child", "treeMark");
  EXPECT_EQ(Ids(marked.at("parent")), "marked ");
  // The filter must drop the relate keys together with their parents, or the two lists would no
  // longer line up.
  EXPECT_EQ(json::Marshal(marked.at("relateKeys")), R"(["m"])");
  // "noDept" looks at the related models, not at the one asked about: dept is itself a
  // department-type model and still gets its child. For child, the five parents lose dept and four
  // stay.
  EXPECT_EQ(Ids(store_->relations().GetTableRelationsByDB(c_, project_, "dept", "noDept").at("child")), "child ");
  json::object no_dept = store_->relations().GetTableRelationsByDB(c_, project_, "child", "noDept");
  EXPECT_EQ(no_dept.at("parent").as_array().size(), 4u);
  for (const auto& p : no_dept.at("parent").as_array()) EXPECT_NE(p.at("id"), json::value("dept"));
}

TEST_P(ModelRelationsTest, RelatedDataPointsAndChildDeviceModels) {
  SaveRelated("dev", {}, R"(,"function":["device","computed"],"device":{"driver":"modbus",)"
                         R"("tags":[{"id":"t1","name":"温度"}],"commands":[{"id":"c1","name":"开"}]},"computed":"")");
  SaveRelated("plain", {});
  SaveRelated("kid", {{"a", "dev"}, {"b", "plain"}}, R"(,"function":["device"],"device":{"driver":"opc"})");
  // This model names dev in two fields and has the device feature without a stored block, so it
  // tests both the merging of repeats and the empty default.
  SaveRelated("kid2", {{"a", "dev"}, {"b", "dev"}}, R"(,"function":["device"])");
  // It names only plain, so it must not appear among the children of dev.
  SaveRelated("other", {{"a", "plain"}}, R"(,"function":["device"])");

  json::object tags = store_->relations().GetTableRelationsByDBTag(c_, project_, "kid");
  std::map<std::string, json::value> device_of;
  // Collected by id because the parents come in no fixed order.
  for (const auto& p : tags.at("parent").as_array()) device_of[std::string(p.at("id").as_string())] = p.at("device");
  ASSERT_EQ(device_of.size(), 2u);
  EXPECT_EQ(device_of["dev"].at("driver"), json::value("modbus"));
  EXPECT_EQ(device_of["dev"].at("tags").at(0).at("id"), json::value("t1"));
  EXPECT_EQ(device_of["dev"].at("commands").at(0).at("name"), json::value("开"));
  EXPECT_FALSE(device_of["plain"].as_object().contains("driver")) << "a model without the feature: an empty block";
  EXPECT_EQ(Ids(store_->relations().GetTableRelationsByDBTag(c_, project_, "dev").at("child")), "kid kid2 ");

  json::array children = store_->relations().GetChildDataTable(c_, project_, "dev");
  std::map<std::string, json::value> child_of;
  for (const auto& ch : children) child_of[std::string(ch.at("id").as_string())] = ch;
  ASSERT_EQ(child_of.size(), 2u) << "kid and kid2, each once";
  EXPECT_EQ(child_of["kid"].at("device").at("driver"), json::value("opc"));
  EXPECT_EQ(child_of["kid2"].at("device"), json::object()) << "no stored block: an empty one";
  // No model names kid in a relation field, which gives an empty list and not an error.
  EXPECT_TRUE(store_->relations().GetChildDataTable(c_, project_, "kid").empty());
}

TEST_P(ModelRelationsTest, DepartmentTypeModelsByTheirStoredFeatureList) {
  EXPECT_TRUE(store_->GetDeptTypeTable(c_, project_).empty());
  SaveRelated("d1", {}, R"(,"function":["dataAuth"])");
  // The feature list is searched as text, so a longer word that contains "dataAuth" counts as a
  // match too.
  SaveRelated("d2", {}, R"(,"function":["xdataAuth2"])");
  SaveRelated("n1", {}, R"(,"function":["device"])");
  auto depts = store_->GetDeptTypeTable(c_, project_);
  std::set<std::string> ids;
  for (const auto& d : depts) {
    ids.insert(std::string(d.at("id").as_string()));
    EXPECT_TRUE(d.at("schema").is_object());
    // `function` decides which models are found but is not part of the answer.
    EXPECT_FALSE(d.contains("function"));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"d1", "d2"}));

  // The broken text is written with raw SQL, past the store, and only in the row of d2.
  Raw().Exec({"UPDATE " + client_->QuotedTable(project_, "table") + " SET " + client_->GetField("schema") +
                  " = '{broken' WHERE " + client_->GetField("id") + " = 'd2'",
              {}});
  // One unreadable schema fails the whole read; d1 is not returned alone.
  EXPECT_EQ(CodeOf([&] { store_->GetDeptTypeTable(c_, project_); }), -1) << "the conversion's error";
}

// Runs the TEST_P cases once per engine. The derive test is a plain TEST, since it calls a static
// function on JSON and needs no database.
DB_INSTANTIATE_ON_EVERY_ENGINE(ModelRelationsTest);

}  // namespace
}  // namespace model
