// Role grants of a model through the record routes on every engine, with the service's own
// user, role and permission stores: "sameRole" and "specificRole" reach the users through
// the user-role links, for the list, the edit and the add check.
#include <gtest/gtest.h>

#include "core/app/testing/record_query_front_test_support.h"

namespace record::query {
namespace {

using record::write::testing::Doc;

class RoleGrantTest : public testing::ReadFrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveUser(kRoot);
    // Operators share the role "op", the auditor holds "audit", the guest holds none.
    for (const char* u : {"op1", "op2", "auditor", "guest"}) SaveUser(u);
    SaveRole("op");
    SaveRole("audit");
    Link("op1", "op");
    Link("op2", "op");
    Link("auditor", "audit");
  }

  void SaveRole(const std::string& id) {
    json::object doc{{"id", id}, {"name", id}};
    std::vector<db::Record> rows{{entity::RoleSchema().ToEntity(doc), &entity::RoleSchema().Table()}};
    client_->Save(c_, project_, "role", &rows);
  }
  void Link(const std::string& user, const std::string& role) {
    entity::Row link = entity::UserRole().NewRow();
    link.Set("userId", user);
    link.Set("roleId", role);
    std::vector<db::Record> rows{{link, &entity::UserRole().Table()}};
    client_->Save(c_, project_, "user_role", &rows);
  }
  // A model whose records "op1", "auditor" and "guest" created, under the permission given.
  void Model(const std::string& id, const std::string& permission) {
    SaveModel(Doc(R"({"id":")" + id + R"(","title":")" + id + R"(","creator":{"id":"op1"},"permission":)" + permission +
                  R"(,"schema":{"properties":{"name":{"type":"string"}}}})"));
    Save(id, {R"({"id":"by_op1","name":"A","creator":"op1"})", R"({"id":"by_auditor","name":"B","creator":"auditor"})",
              R"({"id":"by_guest","name":"C","creator":"guest"})"});
  }
};

TEST_P(RoleGrantTest, SameAndSpecificRoleReachUsersThroughTheirLinks) {
  Model("same", R"({"view":{"permissionLimit":["sameRole"]},"edit":{"permissionLimit":["sameRole"]}})");
  Model("audited", R"({"view":{"permissionLimit":["specificRole"],"roles":[{"id":"audit"}]}})");
  const struct {
    const char* user;
    const char* model;
    const char* ids;
  } views[] = {
      {"op2", "same", "by_op1"},     // a peer of op1's role
      {"op1", "same", "by_op1"},     // its own role
      {"auditor", "same", "by_auditor"},
      {"guest", "same", ""},         // no role, no peer
      {"auditor", "audited", "by_auditor,by_guest,by_op1"},  // holds the role named
      {"op2", "audited", ""},
  };
  for (const auto& v : views) {
    const Read r = Get(std::string(v.model) + "/d", v.user);
    EXPECT_EQ(r.status, 200) << v.user << " " << v.model << " " << json::Marshal(r.body);
    EXPECT_EQ(Ids(r.body), v.ids) << v.user << " " << v.model;
  }

  const struct {
    const char* user;
    const char* id;
    long status;
  } edits[] = {
      {"op2", "by_op1", 200},
      {"op2", "by_auditor", 401},
      {"guest", "by_op1", 401},
  };
  for (const auto& e : edits) {
    auto r = Call("PATCH", std::string("/core/t/same/d/") + e.id, R"({"name":"edited"})", e.user);
    EXPECT_EQ(r.status, e.status) << e.user << " " << e.id << " " << r.body;
  }
  EXPECT_EQ(Stored("same", "by_op1").at("name"), json::value("edited"));
  EXPECT_EQ(Stored("same", "by_auditor").at("name"), json::value("B"));
}

TEST_P(RoleGrantTest, AddChecksReadRolesThroughTheirLinks) {
  // The add entry is read against the model's creator op1.
  Model("addsame", R"({"add":{"permissionLimit":["sameRole"]}})");
  Model("addaudit", R"({"add":{"permissionLimit":["specificRole"],"roles":["audit"]}})");
  const struct {
    const char* user;
    const char* model;
    bool may;
  } cases[] = {
      {"op2", "addsame", true},
      {"auditor", "addsame", false},
      {"auditor", "addaudit", true},
      {"op2", "addaudit", false},
  };
  for (const auto& tc : cases) {
    // A caller the entry leaves out is refused with 120210003, never with a database error.
    auto check = Call("GET", std::string("/core/t/") + tc.model + "/d/checkAdd", "", tc.user);
    EXPECT_EQ(check.status, tc.may ? 200 : 400) << tc.user << " " << tc.model << " " << check.body;
    EXPECT_EQ(tc.may ? json::Parse(check.body).at("addPermission") : json::value(CodeIn(check)),
              tc.may ? json::value(true) : json::value(120210003))
        << tc.user << " " << tc.model << " " << check.body;
    auto created = Call("POST", std::string("/core/t/") + tc.model + "/d", R"({"name":"new"})", tc.user);
    EXPECT_EQ(created.status, tc.may ? 200 : 400) << tc.user << " " << tc.model << " " << created.body;
    if (!tc.may) {
      EXPECT_EQ(CodeIn(created), 120210003) << created.body;
    }
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RoleGrantTest);

}  // namespace
}  // namespace record::query
