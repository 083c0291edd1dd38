/*
 * Checks departments and roles: which parent forms a department accepts, how members and
 * permission lists are stored, and how errors are worded. The typed and generic department schemas
 * run through the same parent cases, since they differ just in how dataSetting is converted. Other
 * tests fill rows by hand, including the related and carried parts that sit beside the columns,
 * and read them back through FromEntity.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class DeptRoleTest : public kind_test::KindTest {};

TEST_F(DeptRoleTest, DepartmentParentRule) {
  struct Case {
    const char* doc;
    const char* parent;
    bool kept;  // the parent object rides beside the row
  };
  // Only the second case names a parent. A bare parentId, a numeric id and a parent given as plain
  // text all leave the column empty, and none of them raises an error.
  const Case cases[] = {
      {R"({"parentId":"d0"})", "", false},
      {R"({"parent":{"id":"d1","name":"上级"}})", "d1", true},
      {R"({"parent":{"id":7}})", "", false},
      {R"({"parent":"d1"})", "", false},
  };
  for (const Schema* s : {&DeptSchema(), &DeptSchemaNoStruct()}) {
    for (const auto& c : cases) {
      Row row = s->ToEntity(Doc(c.doc));
      // The comparison is with a text value, so a department without a parent must hold an empty
      // text and not null.
      EXPECT_EQ(row.Get("parent"), Value(std::string(c.parent))) << c.doc;
      // The object is carried under "parentObj", a key of its own, and is what lets the next read
      // produce both parent keys.
      EXPECT_EQ(row.carried.contains("parentObj"), c.kept) << c.doc;
      json::object back = s->FromEntity(row);
      EXPECT_EQ(back.contains("parentId"), c.kept) << c.doc;
      EXPECT_EQ(back.contains("parent"), c.kept) << c.doc;
    }
  }
  // Read from storage, with the id but no parent object: neither key.
  Row stored = DeptSchema().NewRow();
  stored.Set("parent", std::string("d1"));
  json::object doc = DeptSchema().FromEntity(stored);
  EXPECT_FALSE(doc.contains("parent"));
  EXPECT_FALSE(doc.contains("parentId"));
}

TEST_F(DeptRoleTest, PermissionListsAndMembers) {
  // The same empty list is stored as "[]" for a role but as null for a user, so code that reads
  // both columns must accept either form.
  EXPECT_EQ(RoleSchema().ToEntity(Doc(R"({"permission":[]})")).Text("permission"), "[]");
  EXPECT_TRUE(UserSchema().ToEntity(Doc(R"({"permission":[]})")).IsNull("permission"));

  Row role = RoleSchema().NewRow();
  // Carried ids with no related users loaded are not passed on to the document.
  role.carried["userIds"] = json::array{"u1"};
  EXPECT_FALSE(RoleSchema().FromEntity(role).contains("userIds"));

  Row dept = DeptSchema().NewRow();
  Row bad = UserSchema().NewRow();
  // The text is valid JSON of the wrong kind. The first user is sound and the second is not, so
  // the message must give index 1, counted from zero.
  bad.Set("extra", std::string("[]"));
  dept.related["users"] = {UserSchema().NewRow(), bad};
  EXPECT_TRUE(StartsWith(ErrorOf([&] { DeptSchema().FromEntity(dept); }),
                         "dept field user index [1] err, user field extra err, "));
  // The typed form reads its selections into DataSetting records; the generic form keeps objects.
  Row sel = DeptSchema().ToEntity(Doc(R"({"dataSetting":[{"selectType":"all"}]})"));
  // Members missing from the selection are filled in with empty values or null, while the generic
  // form stores what it was given.
  EXPECT_EQ(sel.Text("dataSetting"), R"([{"table":{"id":"","title":""},"selectType":"all","selectRecord":null,"query":null}])");
  EXPECT_EQ(DeptSchemaNoStruct().ToEntity(Doc(R"({"dataSetting":[{"selectType":"all"}]})")).Text("dataSetting"),
            R"([{"selectType":"all"}])");
}

TEST_F(DeptRoleTest, ErrorsAndTables) {
  struct Case {
    const Schema& schema;
    const char* column;
    const char* prefix;
  };
  // The capitalised names come from fields that set their own error name; the others use the key
  // as declared.
  const Case cases[] = {
      {DeptSchema(), "dataSetting", "dept field dataSetting err, "},
      {DeptSchemaNoStruct(), "dataSetting", "dept field dataSetting err, "},
      {RoleSchema(), "permission", "role field permission err, "},
      {RoleSchema(), "highSetting", "role field HighSetting err, "},
      {RoleSchema(), "i18nProp", "role field I18nProp err, "},
  };
  for (const auto& c : cases) {
    Row row = c.schema.NewRow();
    row.Set(c.column, std::string("{"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { c.schema.FromEntity(row); }), c.prefix)) << c.column;
  }
  // Errors on the way into a row start with "roleSchema", those on the way out with "role". An
  // object is refused here because the menu is a list.
  EXPECT_TRUE(StartsWith(ErrorOf([] { RoleSchema().ToEntity(Doc(R"({"mainmenu":{}})")); }),
                         "roleSchema field mainmenu err, "));
  EXPECT_EQ(ErrorOf([] { DeptSchema().FromEntity(nullptr); }), "dept is nil");
  EXPECT_EQ(ErrorOf([] { RoleSchema().FromEntity(nullptr); }), "role is nil");
  EXPECT_TRUE(DeptSchema().Table().IndexesOf("name").front()->unique);
  EXPECT_TRUE(RoleSchema().Table().IndexesOf("name").front()->unique);
  EXPECT_NE(DeptSchema().Table().FindColumn("modifyTime"), nullptr);
}

}  // namespace
}  // namespace entity
