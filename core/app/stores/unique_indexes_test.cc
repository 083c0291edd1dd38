// Projects made before the role names became unique: at start the index joins every
// project whose rows allow it; a project holding two roles of one name keeps them, goes
// without the index, is reported with its table and index, and gets the index at a later
// start once the names differ.
#include "core/app/stores/unique_indexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/servers.h"

namespace app {
namespace {

constexpr const char* kRoleNameIndex = "idx_role_name";

class UniqueIndexStartTest : public db::testing::EngineTest {
 protected:
  // The role table as it was made before its unique name index.
  static entity::TableDesc RolesOfBefore() {
    entity::TableDesc before = entity::RoleSchema().Table();
    std::erase_if(before.indexes, [](const entity::Index& i) { return i.unique; });
    return before;
  }

  // The refusal of a role insert, or null when it was stored.
  std::exception_ptr AddRole(const std::string& project, const std::string& id, const std::string& name) {
    std::vector<db::Record> rows{{entity::Row{}, &entity::RoleSchema().Table()}};
    rows[0].row.Set("id", id);
    rows[0].row.Set("name", name);
    try {
      client_->Create(c_, project, "role", &rows);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  bool RefusedAsTakenName(const std::exception_ptr& err) {
    return err && db::IsDuplicateOn(err, entity::RoleSchema().Table(), kRoleNameIndex);
  }

  void Start() {
    const entity::Schema* roles[] = {&entity::RoleSchema()};
    AddMissingUniqueIndexes(*client_, roles);
  }
};

TEST_P(UniqueIndexStartTest, DuplicatesAreReportedAndKeptWhileCleanProjectsGetTheIndex) {
  // Where projects share one file (SQLite) there is only the one.
  const bool apart = client_->dialect() != db::Dialect::kSQLite;
  const std::string dirty = project_, clean = project_ + "_b";
  client_->CreateDB(dirty);
  client_->CreateTable(c_, dirty, "role", RolesOfBefore());
  ASSERT_EQ(AddRole(dirty, "r1", "ops"), nullptr);
  ASSERT_EQ(AddRole(dirty, "r2", "ops"), nullptr);
  if (apart) {
    client_->CreateDB(clean);
    client_->CreateTable(c_, clean, "role", RolesOfBefore());
    ASSERT_EQ(AddRole(clean, "r1", "ops"), nullptr);
    ASSERT_EQ(AddRole(clean, "r2", "dev"), nullptr);
    const std::vector<std::string> holding = client_->ProjectsHolding("role");
    EXPECT_NE(std::find(holding.begin(), holding.end(), dirty), holding.end());
    EXPECT_NE(std::find(holding.begin(), holding.end(), clean), holding.end());
    // The engine's own schemas are no projects (MariaDB keeps its accounts in "mysql"."user").
    for (const std::string& p : client_->ProjectsHolding("user")) {
      EXPECT_TRUE(p != "mysql" && p != "information_schema" && p != "pg_catalog") << p;
    }
  }

  {
    testing_support::CapturedLog log;
    Start();
    EXPECT_EQ(log.Count("WARN", client_->GetTableName(dirty, "role") + " 的字段 name 有 1 个重复的值, 唯一索引 " +
                                    kRoleNameIndex + " 未建立"),
              1);
  }
  EXPECT_EQ(client_->FindCount(c_, dirty, "role", {}), 2) << "the duplicates stay";
  EXPECT_EQ(AddRole(dirty, "r3", "ops"), nullptr) << "no index where the rows would break it";
  if (apart) {
    EXPECT_TRUE(RefusedAsTakenName(AddRole(clean, "r3", "ops")));
  }

  // Once the names differ, the next start adds the index there too, and reports nothing.
  client_->DeleteByID(c_, dirty, "role", std::string("r2"));
  client_->DeleteByID(c_, dirty, "role", std::string("r3"));
  {
    testing_support::CapturedLog log;
    Start();
    EXPECT_EQ(log.Count("WARN", client_->GetTableName(dirty, "role") + " 的 "), 0);
  }
  EXPECT_TRUE(RefusedAsTakenName(AddRole(dirty, "r4", "ops")));
  EXPECT_EQ(AddRole(dirty, "r4", "dev"), nullptr);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(UniqueIndexStartTest);

}  // namespace
}  // namespace app
