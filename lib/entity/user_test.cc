/*
 * Exercises the user schema in both directions: ToEntity turns a document into a database row,
 * FromEntity turns a row back into a document, and Marshal prints a document as JSON. A row keeps
 * column values, related rows and carried document members apart, so the cases fill each part by
 * hand to show what a document member depends on. UserSchemaNoStruct describes an equal table but
 * also returns stored columns that the typed schema withholds. Error cases pin the prefix that
 * names the failing field, and the last case covers the table description and the link tables.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class UserTest : public kind_test::KindTest {};

TEST_F(UserTest, ListsAndChangeFieldsOnTheWayToTheRow) {
  Row row = UserSchema().ToEntity(Doc(
      R"({"id":"u1","name":"n","password":"p","permission":[],"allPermission":[],"oldPwdList":[],"mainmenu":[],)"
      R"("createTime":"2024-05-01","old_password":"o","roles":[{"id":"r"}],"department":[{"id":"d"}],)"
      R"("tableSetting":[{"title":"T","id":"t1","extra":1}]})"));
  // Empty lists for these three columns reach the row as null, whereas mainmenu keeps its empty
  // list as the text "[]".
  EXPECT_TRUE(row.IsNull("permission"));
  EXPECT_TRUE(row.IsNull("allPermission"));
  EXPECT_TRUE(row.IsNull("oldPwdList"));
  EXPECT_EQ(row.Text("mainmenu"), "[]");
  // The document does give a createTime, but the caller's value is not taken into the row.
  EXPECT_TRUE(row.IsNull("createTime"));
  EXPECT_EQ(row.Text("password"), "p");
  // Roles and departments sent in a document do not become related rows, and old_password has no
  // column to land in.
  EXPECT_TRUE(row.related.empty());
  EXPECT_FALSE(row.values.contains("old_password"));
  // Typed entries are stored in their declared order, unknown members dropped.
  EXPECT_EQ(row.Text("tableSetting"), R"([{"id":"t1","title":"T"}])");
}

TEST_F(UserTest, SecretsStayInTheStorageFormOfTheTypedDocument) {
  Row row = UserSchema().NewRow();
  row.Set("id", std::string("u1"));
  row.Set("password", std::string("hash"));
  row.Set("oldPwdList", std::string(R"(["h0"])"));
  // The typed read drops both secrets, so Marshal has no hash left to print afterwards.
  json::object typed = UserSchema().FromEntity(row);
  EXPECT_FALSE(typed.contains("password"));
  EXPECT_FALSE(typed.contains("oldPwdList"));
  EXPECT_EQ(UserSchema().Marshal(typed).find("hash"), std::string::npos);
  // Nor does its JSON form show them when a caller's document carries them.
  const std::string text = UserSchema().Marshal(Doc(R"({"id":"u1","password":"pw","oldPwdList":["h0"]})"));
  // That document never went through FromEntity, so these two checks show that Marshal itself
  // withholds the members.
  EXPECT_EQ(text.find("pw"), std::string::npos);
  EXPECT_EQ(text.find("h0"), std::string::npos);

  // The same row read without the typed form still carries the hash, and oldPwdList is parsed from
  // its stored text into an array of one.
  json::object plain = UserSchemaNoStruct().FromEntity(row);
  EXPECT_EQ(plain.at("password").as_string(), "hash");
  EXPECT_EQ(plain.at("oldPwdList").as_array().size(), 1u);
}

TEST_F(UserTest, ReadDefaultsAndAlwaysWrittenKeys) {
  Row row = UserSchema().NewRow();
  row.Set("id", std::string("u1"));
  // An empty text in this JSON column counts as absent: tableSetting is missing from the document
  // below instead of failing to parse.
  row.Set("tableSetting", std::string());
  // The ids are carried without any related rows, which is why neither list appears in the
  // document; RelatedRowsComeWithTheirIds adds the department row and its ids show up.
  row.carried["departmentIds"] = json::array{"d1"};
  row.carried["rolesIds"] = json::array{"r1"};
  json::object doc = UserSchema().FromEntity(row);
  // Nothing was set for pwdExpireConfig, yet it reads back with its members at zero values, while
  // the three settings below read back as empty objects.
  EXPECT_EQ(json::serialize(doc.at("pwdExpireConfig")), R"({"hasPwdExpire":false,"pwdExpire":0})");
  for (const char* key : {"settings", "tableSizeSetting", "tableFieldsSetting"}) {
    EXPECT_TRUE(doc.at(key).as_object().empty()) << key;
  }
  EXPECT_FALSE(doc.contains("tableSetting"));
  EXPECT_FALSE(doc.contains("departmentIds"));
  EXPECT_FALSE(doc.contains("rolesIds"));

  // Marshal omits the three empty settings objects but writes the password inputs and examine
  // fields even when unset, as "" or, for examineObj, null. Comparing the whole text also fixes
  // the key order.
  EXPECT_EQ(UserSchema().Marshal(doc),
            R"({"id":"u1","pwdExpireConfig":{"hasPwdExpire":false,"pwdExpire":0},"sleepTimeouttime":"",)"
            R"("examineType":"","examineStatus":"","examineObj":null,"examineFinal":"","old_password":"",)"
            R"("new_password":"","password2":""})");
}

TEST_F(UserTest, RelatedRowsComeWithTheirIds) {
  Row row = UserSchema().NewRow();
  Row dept = DeptSchema().NewRow();
  dept.Set("id", std::string("d1"));
  row.related["department"].push_back(dept);
  row.carried["departmentIds"] = json::array{"d1"};
  json::object doc = UserSchema().FromEntity(row);
  EXPECT_EQ(doc.at("department").as_array().at(0).at("id").as_string(), "d1");
  EXPECT_EQ(json::serialize(doc.at("departmentIds")), R"(["d1"])");

  Row bad_role = RoleSchema().NewRow();
  bad_role.Set("permission", std::string("{"));
  // The first role is an empty row and converts; the second holds unparsable text, so the error
  // names index 1 and then repeats the role schema's own label.
  row.related["roles"] = {RoleSchema().NewRow(), bad_role};
  EXPECT_TRUE(StartsWith(ErrorOf([&] { UserSchema().FromEntity(row); }),
                         "user field roles index [1] err, role field permission err, "));
}

TEST_F(UserTest, ErrorLabels) {
  struct ToCase {
    const char* doc;
    const char* prefix;
  };
  // Labels do not simply follow the document keys: errorLoginTimeouttime is reported as
  // ErrorLoginTimeouttime, while timeoutTimeUse keeps its spelling.
  const ToCase to_cases[] = {
      {R"({"timeoutTimeUse":"2024-05-01T08:00"})", "userSchema field timeoutTimeUse err, "},
      {R"({"errorLoginTimeouttime":"bad"})", "userSchema field ErrorLoginTimeouttime err, "},
      {R"({"sleepTimeouttime":"bad"})", "userSchema field SleepTimeouttime err, "},
      {R"({"tableSetting":[{"id":5}]})", "userSchema field TableSetting err, "},
      {R"({"pwdExpireConfig":{"pwdExpire":"x"}})", "userSchema field pwdExpireConfig err, "},
      {R"({"permission":[1]})", "userSchema field permission err, "},
  };
  for (const auto& c : to_cases) {
    EXPECT_TRUE(StartsWith(ErrorOf([&] { UserSchema().ToEntity(Doc(c.doc)); }), c.prefix)) << c.doc;
  }
  struct FromCase {
    const char* column;
    const char* prefix;
  };
  // Errors met while reading a row start with "user", those met while writing one with
  // "userSchema".
  const FromCase from_cases[] = {
      {"examineObj", "user field ExamineObj err, "},
      {"settings", "user field settings err, "},
      {"tableSizeSetting", "user field TableSizeSetting err, "},
      {"custom", "user field Custom err, "},
      {"allPermission", "user field AllPermission err, "},
  };
  for (const auto& c : from_cases) {
    Row row = UserSchema().NewRow();
    // The text opens an object and never closes it, so each of these JSON columns fails to parse
    // on reading.
    row.Set(c.column, std::string("{bad"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { UserSchema().FromEntity(row); }), c.prefix)) << c.column;
  }
  EXPECT_EQ(ErrorOf([] { UserSchemaNoStruct().FromEntity(nullptr); }), "user is nil");
}

TEST_F(UserTest, TablesAndLinks) {
  const TableDesc& user = UserSchema().Table();
  EXPECT_EQ(user.name, "user");
  EXPECT_TRUE(user.FindColumn("password")->not_null);
  EXPECT_EQ(user.FindColumn("custom")->type, ColumnType::kJson);
  EXPECT_EQ(user.FindColumn("old_password"), nullptr);
  // The descriptions must stay equal, since a row made by one schema is read through the other in
  // the secrets test.
  EXPECT_EQ(UserSchemaNoStruct().Table(), user);

  struct LinkCase {
    const Schema& schema;
    const char* table;
    const char* index;
    std::vector<std::string> columns;
  };
  const LinkCase links[] = {
      {UserRole(), "user_role", "ix_user_role", {"userId", "roleId"}},
      {UserDept(), "user_dept", "ix_user_dept", {"userId", "departmentId", "tableId"}},
  };
  for (const auto& l : links) {
    const TableDesc& t = l.schema.Table();
    EXPECT_EQ(t.name, l.table);
    const Column* id = t.FindColumn("id");
    EXPECT_TRUE(id->auto_increment && id->primary_key);
    EXPECT_EQ(id->type, ColumnType::kUint64);
    const Index* ix = t.FindIndex(l.index);
    // A fatal assertion, because the index is dereferenced on the next line.
    ASSERT_NE(ix, nullptr) << l.index;
    EXPECT_TRUE(ix->unique);
    std::vector<std::string> names;
    for (const auto& c : ix->columns) names.push_back(c.name);
    // Order matters here: a composite index serves lookups by its leading columns first.
    EXPECT_EQ(names, l.columns);
    for (const auto& c : l.columns) EXPECT_TRUE(t.FindColumn(c)->not_null) << c;
  }
  Row link = UserRole().NewRow();
  link.Set("id", uint64_t{7});
  link.Set("userId", std::string("u1"));
  // The key is printed as "ID" although the column is id, and roleId, which was never set, is left
  // out.
  EXPECT_EQ(json::serialize(UserRole().RowJson(link)), R"({"ID":7,"userId":"u1"})");
}

}  // namespace
}  // namespace entity
