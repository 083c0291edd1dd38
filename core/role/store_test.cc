// The administrator check and the transactional role insert on SQLite and PostgreSQL.
#include "core/role/store.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "core/role/face/role_insert.h"
#include "core/role/logic.h"
#include "core/role/store_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/pattern.h"

namespace role::store {
namespace {

class RoleStoreTest : public testing::RoleTablesTest {};

TEST_P(RoleStoreTest, AdminRoleCheckAnswersByFlagOrSuperRoleName) {
  RoleRow("r-super", "超级管理员", /*disabled=*/true);
  RoleRow("r-blank", "超级管理员 ");
  RoleRow("r-other", "超级管理");
  RoleRow("r-plain", "操作员");
  User("super", true);
  User("member", false);
  Link("member", "r-super");
  User("near", false);
  Link("near", "r-blank");
  Link("near", "r-other");
  User("plain", false);
  Link("plain", "r-plain");
  User("lonely", false);
  Link("ghost", "r-super");  // links of an id without a user row still count

  const struct {
    const char* user;
    bool admin;
  } cases[] = {
      {"super", true}, {"member", true}, {"ghost", true}, {"near", false},
      {"plain", false}, {"lonely", false}, {"nobody", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(AdminRoleCheck(c_, *client_, project_, tc.user), tc.admin) << tc.user;
  }
  auto logic = logic::NewRole(client_);
  EXPECT_EQ(json::Marshal(logic->AdminRoleCheck(c_, project_, "member")), R"({"data":true})");
  EXPECT_EQ(json::Marshal(logic->AdminRoleCheck(c_, project_, "plain")), R"({"data":false})");
}

TEST_P(RoleStoreTest, AdminRoleCheckOnMissingTables) {
  // Without a "user" table the read by id fails; without the link tables nobody is an
  // administrator but the flag still counts.
  client_->DropTable(project_, "user");
  try {
    AdminRoleCheck(c_, *client_, project_, "u1");
    ADD_FAILURE() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 100030002);
  }
  client_->UpdateTable(c_, project_, "user", entity::UserSchema().Table());
  client_->DropTable(project_, "user_role");
  client_->DropTable(project_, "role");
  User("plain", false);
  User("super", true);
  EXPECT_FALSE(AdminRoleCheck(c_, *client_, project_, "plain"));
  EXPECT_TRUE(AdminRoleCheck(c_, *client_, project_, "super"));
}

TEST_P(RoleStoreTest, CreateByTxWritesRoleAndLinksInsideTheCallersTransaction) {
  entity::Row admin = entity::RoleSchema().NewRow();
  admin.Set("name", std::string(kSuperAdminRoleName));
  client_->Transaction([&](db::SimpleClient& tx) {
    logic::CreateByTx(c_, tx, project_, &admin, {LinkRow("u1", "r-admin"), LinkRow("u2", "r-admin")});
  });
  EXPECT_TRUE(testing_support::FullMatch(admin.Text("id"), "[0-9a-f]{24}")) << admin.Text("id");
  EXPECT_EQ(Count(entity::RoleSchema(), {{"name", "超级管理员"}}), 1);
  EXPECT_EQ(Count(entity::UserRole()), 2);

  entity::Row alone = entity::RoleSchema().NewRow();
  alone.Set("id", std::string("r-alone"));
  alone.Set("name", std::string("alone"));
  client_->Transaction([&](db::SimpleClient& tx) { logic::CreateByTx(c_, tx, project_, &alone, {}); });
  EXPECT_EQ(alone.Text("id"), "r-alone");
  EXPECT_EQ(Count(entity::RoleSchema()), 2);
  EXPECT_EQ(Count(entity::UserRole()), 2);
}

TEST_P(RoleStoreTest, CreateByTxFailuresLeaveTheCallerToRollBack) {
  try {
    client_->Transaction([&](db::SimpleClient& tx) { logic::CreateByTx(c_, tx, project_, nullptr, {}); });
    ADD_FAILURE() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 120050015);
    EXPECT_EQ(e.status_code(), 400);
  }
  // The second link repeats the unique pair: the caller's transaction keeps nothing.
  entity::Row role = entity::RoleSchema().NewRow();
  role.Set("name", std::string("twice"));
  EXPECT_ANY_THROW(client_->Transaction([&](db::SimpleClient& tx) {
    logic::CreateByTx(c_, tx, project_, &role, {LinkRow("u1", "r"), LinkRow("u1", "r")});
  }));
  EXPECT_EQ(Count(entity::RoleSchema()), 0);
  EXPECT_EQ(Count(entity::UserRole()), 0);
}

// User management rewrites one user's links on its own transaction: the other users'
// links stay, and what the caller rolls back is kept as it was.
TEST_P(RoleStoreTest, ReplaceUserLinksByTxTouchesOnlyThatUserAndCommitsWithTheCaller) {
  Link("u1", "r1");
  Link("u1", "r2");
  Link("u2", "r1");
  client_->Transaction([&](db::SimpleClient& tx) {
    ReplaceUserLinksByTx(c_, tx, project_, "u1", {LinkRow("u1", "r3")});
  });
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u1"}}), 1);
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u1"}, {"roleId", "r3"}}), 1);
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u2"}}), 1);

  EXPECT_ANY_THROW(client_->Transaction([&](db::SimpleClient& tx) {
    ReplaceUserLinksByTx(c_, tx, project_, "u1", {});
    throw std::runtime_error("the caller's next step fails");
  }));
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u1"}, {"roleId", "r3"}}), 1);

  client_->Transaction([&](db::SimpleClient& tx) { ReplaceUserLinksByTx(c_, tx, project_, "u1", {}); });
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u1"}}), 0);
  EXPECT_EQ(Count(entity::UserRole(), {{"userId", "u2"}}), 1);
}

// The write itself, past the name check: the unique index refuses a second role of one
// name (a create or a rename that raced the check) with the name-taken answer, never the
// driver's text, and stores nothing.
TEST_P(RoleStoreTest, WritesOfATakenNameAnswerNameTaken) {
  auto store = NewStore(client_, nullptr);
  const auto role = [](const char* id, const char* name) {
    entity::Row row = entity::RoleSchema().NewRow();
    row.Set("id", std::string(id));
    row.Set("name", std::string(name));
    return row;
  };
  store->CreateWrap(c_, project_, role("r1", "ops"), {});
  store->CreateWrap(c_, project_, role("r2", "dev"), {});
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"create", [&] { store->CreateWrap(c_, project_, role("r3", "ops"), {LinkRow("u1", "r3")}); }},
      {"update", [&] { store->UpdateWrap(c_, project_, "r2", role("r2", "ops"), nullptr); }},
      {"replace", [&] { store->ReplaceWrap(c_, project_, "r2", role("r2", "ops"), nullptr); }},
  };
  for (const auto& [what, write] : writes) {
    try {
      write();
      ADD_FAILURE() << what << " stored";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 120010003) << what;
      EXPECT_EQ(e.field(), "name") << what;
      EXPECT_STREQ(e.what(), "名称[ops]已被占用") << what;
    }
  }
  EXPECT_EQ(Count(entity::RoleSchema(), {{"name", "ops"}}), 1);
  EXPECT_EQ(Count(entity::RoleSchema(), {{"name", "dev"}}), 1);
  EXPECT_EQ(Count(entity::UserRole()), 0);
}

// MariaDB's collation takes "超级管理员 " for "超级管理员" under the unique name index, so the
// byte-for-byte cases run where names differ by a trailing blank.
INSTANTIATE_TEST_SUITE_P(Engines, RoleStoreTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace role::store
