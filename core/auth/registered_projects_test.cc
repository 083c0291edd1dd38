// The registered projects on every engine: a registration row makes a project, another
// project's row or users make none, and a project registered before the rows were written
// counts where its own tables hold its root user.
#include "core/auth/registered_projects.h"

#include <gtest/gtest.h>

#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/json/json.h"

namespace auth {
namespace {

class RegisteredProjectsTest : public db::testing::EngineTest {
 protected:
  void Save(const std::string& project, const entity::Schema& kind, const json::object& doc) {
    client_->CreateDB(project);
    client_->UpdateTable(c_, project, kind.TableName(), kind.Table());
    std::vector<db::Record> rows{{kind.ToEntity(doc), &kind.Table()}};
    client_->Save(c_, project, kind.TableName(), &rows);
  }
};

TEST_P(RegisteredProjectsTest, OnlyARegistrationMakesAProject) {
  const std::string other = project_ + "_b";
  RegisteredProjects projects(client_, "root");
  EXPECT_FALSE(projects.Exists(project_)) << "nothing stored";
  Save(project_, entity::ProjectRegistration(), json::object{{"id", project_}});
  EXPECT_TRUE(projects.Exists(project_));
  EXPECT_FALSE(projects.Exists(other)) << "a row of another project";
  EXPECT_FALSE(projects.Exists("invented"));

  // Before registrations were written: root's row in the project's own tables.
  Save(other, entity::UserSchemaNoStruct(), json::object{{"id", "root"}, {"name", "root"}, {"password", "x"}});
  EXPECT_TRUE(RegisteredProjects(client_, "root").Exists(other));
  EXPECT_FALSE(RegisteredProjects(client_, "root").Exists("invented"));
  EXPECT_FALSE(RegisteredProjects(client_, "root").Exists(project_ + "_c")) << "root's row is another project's";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RegisteredProjectsTest);

}  // namespace
}  // namespace auth
