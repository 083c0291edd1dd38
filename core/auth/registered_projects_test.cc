// The registered projects on every engine: a registration row makes a project, another
// project's row or users make none, and a project registered before the rows were written
// counts where its own tables hold its root user; their list.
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

// The list the timed work reads: registered projects only (also those registered before
// registrations were written), in name order after "default"; a schema or database with
// a users' table but no root user is none. Counted afresh at every call, so a project
// registered meanwhile (through another instance, say) is in the next list.
TEST_P(RegisteredProjectsTest, ListsTheRegisteredProjectsDefaultFirst) {
  const std::string later = project_ + "_b", old = project_ + "_c", stray = project_ + "_d";
  RegisteredProjects projects(client_, "root");
  Save(later, entity::UserSchemaNoStruct(), json::object{{"id", "alice"}, {"name", "alice"}, {"password", "x"}});
  Save(old, entity::UserSchemaNoStruct(), json::object{{"id", "root"}, {"name", "root"}, {"password", "x"}});
  Save(stray, entity::UserSchemaNoStruct(), json::object{{"id", "bob"}, {"name", "bob"}, {"password", "x"}});
  Save(project_, entity::ProjectRegistration(), json::object{{"id", project_}});

  const auto ours = [&] {
    std::vector<std::string> out;
    for (const std::string& p : projects.List()) {
      if (p == "default" || p.rfind(project_, 0) == 0) out.push_back(p);
    }
    return out;
  };
  EXPECT_EQ(ours(), (std::vector<std::string>{project_, old}));
  Save(later, entity::ProjectRegistration(), json::object{{"id", later}});
  EXPECT_EQ(ours(), (std::vector<std::string>{project_, later, old})) << "registered after the first list";

  if (GetParam() == db::testing::EngineKind::kSQLite) {
    // A file of its own per test: the whole list, "default" first.
    Save("default", entity::ProjectRegistration(), json::object{{"id", "default"}});
    EXPECT_EQ(projects.List(), (std::vector<std::string>{"default", project_, later, old}));
  }
  for (const std::string& p : {old, stray}) {
    try {
      client_->DropDB(p);
    } catch (const std::exception&) {
    }
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RegisteredProjectsTest);

}  // namespace
}  // namespace auth
