// The component logic over the test engine: one's own components only, the project-wide
// name rule, and who may change or delete a component.
#include "core/component/logic_impl.h"

#include <gtest/gtest.h>

#include "core/role/logic.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace component::logic {
namespace {

using ::testing_support::CodeOf;
using ::testing_support::Doc;

// Gives each test a fresh logic over a real engine, with ann's component "c1" already stored.
class ComponentLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    client_->CreateDB(project_);
    // The user table supplies the owner details that a projection can ask for; the role tables are
    // there for the role logic wired in below.
    for (const entity::Schema* kind : {&entity::ComponentSchema(), &entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    // ann has a password so that a test can prove it stays out of the answers. admin counts as an
    // administrator through isSuper. root has no row and is known by Deps::root_user alone; bob
    // has none either.
    std::vector<db::Record> rows{
        {entity::UserSchema().ToEntity(Doc(R"({"id":"ann","name":"Ann","password":"hash","phone":"1"})")),
         &entity::UserSchema().Table()},
        {entity::UserSchema().ToEntity(Doc(R"({"id":"admin","name":"admin","isSuper":true})")),
         &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &rows);
    Deps d;
    d.store = store::NewComponents(client_);
    d.roles = role::logic::NewRole(client_);
    d.root_user = "root";
    logic_ = std::make_unique<Components>(std::move(d));
    // The cells and params are stored so that tests can see when an answer leaves them out and
    // when a write changes them.
    logic_->Create(c_, project_, "ann", Doc(R"({"id":"c1","name":"gauge","cells":{"a":1},"params":{"p":1}})"));
  }

  // Reads the row past the logic, so no owner filter applies; an unknown id leaves the row without
  // values.
  entity::Row Stored(const std::string& id) {
    entity::Row row;
    client_->FindByID(c_, project_, "component", id, &row, &entity::ComponentSchema().Table());
    return row;
  }
  std::vector<json::object> List(const std::string& user, const std::string& option) {
    return logic_->Query(c_, project_, user, db::QueryOption::FromJson(json::Parse(option))).docs;
  }

  std::unique_ptr<Components> logic_;
};

TEST_P(ComponentLogicTest, EachUserReadsAndListsHisOwn) {
  logic_->Create(c_, project_, "bob", Doc(R"({"id":"c2","name":"dial"})"));
  // Without a projection the answer holds id and name, though cells and params are stored too.
  EXPECT_EQ(logic_->Get(c_, project_, "ann", "c1"), Doc(R"({"id":"c1","name":"gauge"})"));
  EXPECT_EQ(logic_->Get(c_, project_, "bob", "c1"), json::object());
  EXPECT_EQ(logic_->Get(c_, project_, "root", "c1"), json::object()) << "reads are the owner's";

  EXPECT_EQ(List("ann", "{}"), std::vector<json::object>{Doc(R"({"id":"c1","name":"gauge"})")});
  EXPECT_EQ(List("ann", R"({"filter":{"user":"bob"}})").size(), 1u) << "the filter's owner is replaced";
  // The nested condition is kept beside the forced owner, and no row belongs to both ann and bob.
  EXPECT_TRUE(List("ann", R"({"filter":{"$or":[{"user":"bob"}]}})").empty());
  // Asking for "user.phone" brings the owner as an object, with the name though it was not asked
  // for and without the password.
  const auto projected = List("ann", R"({"project":{"cells":1,"user.phone":1}})");
  ASSERT_EQ(projected.size(), 1u);
  EXPECT_EQ(projected[0].at("cells"), json::Parse(R"({"a":1})"));
  const json::object& owner = projected[0].at("user").as_object();
  EXPECT_EQ(owner.at("name"), "Ann");
  EXPECT_EQ(owner.at("phone"), "1");
  EXPECT_FALSE(owner.contains("password"));
}

TEST_P(ComponentLogicTest, NamesAreUniqueAcrossOwners) {
  // Code 0 stands for a creation that must succeed. The taken name "gauge" belongs to ann while
  // bob creates, which shows that the rule crosses owners.
  struct Case {
    const char* doc;
    int64_t code;
  } cases[] = {{R"({"name":"gauge"})", 120010003}, {R"({"name":"  "})", 120010002}, {R"({"name":"dial"})", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.doc);
    try {
      logic_->Create(c_, project_, "bob", Doc(k.doc));
      // Reached when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_EQ(k.code, 0);
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), k.code);
      EXPECT_EQ(e.field(), "name");
    }
  }
  try {
    // No component "fresh" exists, yet the name is still checked. Unlike the creations above, a
    // replacement reports the taken name with an empty field.
    logic_->Replace(c_, project_, "bob", "fresh", Doc(R"({"name":"gauge"})"));
    ADD_FAILURE() << "a taken name";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 120010003);
    EXPECT_EQ(e.field(), "");
  }
}

TEST_P(ComponentLogicTest, OnlyOwnersRootAndAdministratorsChangeAComponent) {
  // Each write takes the user as a parameter so that the same request can be tried by several
  // callers. The loops below pick PATCH and PUT by index, so their order matters. The PUT names
  // ann as owner because a replacement without an owner would leave the component with none.
  struct Write {
    const char* name;
    std::function<void(const std::string& user)> run;
  } writes[] = {
      {"PATCH", [&](const std::string& u) { logic_->Update(c_, project_, u, "c1", Doc(R"({"imgUrl":"x"})")); }},
      {"PUT", [&](const std::string& u) {
         logic_->Replace(c_, project_, u, "c1", Doc(R"({"name":"gauge","imgUrl":"x","user":{"id":"ann"}})"));
       }},
      {"DELETE", [&](const std::string& u) { logic_->Delete(c_, project_, u, "c1"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(CodeOf([&] { w.run("bob"); }), errors::ErrNoPerm.code());
    // A refused write must also leave the row as it was, not just answer with an error.
    EXPECT_EQ(Stored("c1").Text("imgUrl"), "");
    EXPECT_EQ(Stored("c1").Text("user"), "ann");
  }
  // Handing one's component to another, or creating one in another's name by PUT.
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, "ann", "c1", Doc(R"({"user":{"id":"bob"}})")); }),
            errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { logic_->Replace(c_, project_, "bob", "c9", Doc(R"({"name":"n","user":{"id":"ann"}})")); }),
            errors::ErrNoPerm.code());
  // The refusal came before the store was written, so no row "c9" exists.
  EXPECT_TRUE(Stored("c9").values.empty());

  // A PATCH of one dotted parameter merges; an empty parameter document changes nothing.
  logic_->Update(c_, project_, "ann", "c1", Doc(R"({"params":{}})"));
  EXPECT_EQ(Stored("c1").Text("params"), R"({"p":1})");
  // The owner, an administrator and root may all write. The PUT sends the name "gauge" again,
  // which shows that a component's own name does not count as taken.
  for (const char* user : {"ann", "admin", "root"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(CodeOf([&] { writes[0].run(user); }), 0);
    EXPECT_EQ(CodeOf([&] { writes[1].run(user); }), 0);
  }
  EXPECT_EQ(Stored("c1").Text("imgUrl"), "x");
  // The PUT document has no params, so the value that survived the PATCH above is now gone.
  EXPECT_EQ(Stored("c1").Text("params"), "") << "PUT writes every column";
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "admin", "c1"); }), 0);
  // The same delete again finds no row and is refused as not found instead of passing silently.
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "admin", "c1"); }), errors::ErrNotFound.code());
}

// Runs each test once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, ComponentLogicTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace component::logic
