// The department logic over the real store on every engine: the tree's move, id change
// and deletion rules, reads that end over a stored loop, rights, scope, and the list
// query's rewrites as one golden table.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "core/app/stores/record_departments.h"
#include "core/dept/logic_impl.h"
#include "core/dept/reads.h"
#include "core/dept/store.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace dept {
namespace {

using ::testing_support::CodeOf;

// Every test starts from the small tree, links and site records that SetUp seeds. The helpers
// write rows straight through client_, past the rights, name and loop checks of depts_, so a test
// can also store states the logic would refuse.
class DeptLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The base SetUp can leave client_ null. Returning here keeps the seeding below from
    // dereferencing it, and store_ and depts_ then stay null as well.
    if (!client_) return;
    client_->CreateDB(project_);
    // The tables have to exist before the seeding further down saves rows into them.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(),
                                       &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    // The null stands where module.cc passes graph.redis, so these tests run the store without a
    // Redis client.
    store_ = store::NewStore(client_, nullptr);
    // "root" is a configured id, not a seeded user: no row is saved for it below, and Unrestricted
    // recognises it by comparing ids alone.
    depts_ = std::make_shared<logic::Depts>(logic::Deps{store_, "root", app::NewRecordDepartments(client_)});
    // a -> b -> c, d alone; u1 in b, u2 in d, u3 in none; adm is an administrator.
    Dept("a", "");
    Dept("b", "a");
    Dept("c", "b");
    Dept("d", "");
    for (const char* u : {"u1", "u2", "u3"}) User(u, false);
    User("adm", true);
    Link("u1", "b");
    Link("u2", "d");
    // Model "site" keeps a department in its field "dept"; model "plain" has no such field.
    client_->UpdateTable(c_, project_, "table", entity::TableSchema().Table());
    for (const char* model : {R"({"id":"site","title":"site","schema":{"properties":{
                                   "dept":{"type":"object","relateTo":"Department"}}}})",
                              R"({"id":"plain","title":"plain","schema":{"properties":{}}})"}) {
      Save(entity::TableSchema(), entity::TableSchema().ToEntity(json::Parse(model).as_object()));
    }
    // Each record below keeps a pointer to this descriptor, so it has to outlive them; being
    // static, it also serves later SetUp runs.
    static const entity::TableDesc sites = db::testing::TextTable("site", {"id", "dept"});
    std::vector<db::Record> records;
    // s1 and s3 both name c, so a query over all three records has to answer c once, beside d.
    for (const auto& [id, dept] : {std::pair{"s1", "c"}, {"s2", "d"}, {"s3", "c"}}) {
      entity::Row row;
      row.Set("id", std::string(id));
      row.Set("dept", std::string(dept));
      records.push_back({std::move(row), &sites});
    }
    client_->Save(c_, project_, "site", &records);
  }

  // Wraps the one row in the vector Client::Save expects. The record points at the schema's table
  // description, which is therefore taken by reference and not from a temporary.
  void Save(const entity::Schema& kind, entity::Row row) {
    std::vector<db::Record> records{{std::move(row), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }
  // The name is derived from the id ("a" is named "n-a"), which the name-taken tests and the name
  // filters of the query table rely on. An empty parent makes the department top-level.
  void Dept(const std::string& id, const std::string& parent) {
    entity::Row row = entity::DeptSchemaNoStruct().NewRow();
    row.Set("id", id);
    row.Set("name", "n-" + id);
    row.Set("parent", parent);
    Save(entity::DeptSchemaNoStruct(), std::move(row));
  }
  // isSuper is the only thing that sets "adm" apart from the ordinary users, and the administrator
  // cases depend on it.
  void User(const std::string& id, bool super) {
    entity::Row row = entity::UserSchema().NewRow();
    row.Set("id", id);
    row.Set("name", id);
    row.Set("isSuper", super);
    Save(entity::UserSchema(), std::move(row));
  }
  // The empty tableId marks a plain membership, the same value Depts::Create writes; links of
  // department records carry a department-type model there instead.
  void Link(const std::string& user, const std::string& dept) {
    entity::Row row = entity::UserDept().NewRow();
    row.Set("userId", user);
    row.Set("departmentId", dept);
    row.Set("tableId", std::string());
    Save(entity::UserDept(), std::move(row));
  }
  // Reads the row through client_ and not through store_, so an assertion sees what the table
  // holds and no cached entry can hide a missing write.
  std::string ParentOf(const std::string& id) {
    entity::Row row;
    client_->FindByID(c_, project_, "dept", id, &row, &entity::DeptSchemaNoStruct().Table());
    return row.Text("parent");
  }
  int64_t Count(const entity::Schema& kind, json::object filter) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, kind.TableName(), std::move(q), &kind.Table());
  }

  // Only the user id is set. The request type stays empty, so RequireWriter has to find the
  // administrator right through the store and cannot take the service shortcut.
  const logic::Caller admin_{"adm"};
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<logic::Depts> depts_;
};

// With a -> b -> c stored, a cannot go under c or b, which lie below it, nor under itself. Moving
// c directly under a is fine, because the subtree of c does not hold a.
TEST_P(DeptLogicTest, MovesThatMakeLoopsAreRefused) {
  // The cases run in order on one store, so each sees the moves before it: d gets the parent "x"
  // in one case and must still have it after the next, which sends an empty parent id.
  const struct {
    const char* id;
    const char* doc;
    int64_t code;
    const char* parent_after;
  } cases[] = {
      {"a", R"({"parent":{"id":"c"}})", 120060002, ""},
      {"a", R"({"parent":{"id":"b"}})", 120060002, ""},
      {"a", R"({"parent":{"id":"a"}})", 120060002, ""},
      {"c", R"({"parent":{"id":"a"}})", 0, "a"},
      {"d", R"({"parent":{"id":"x"}})", 0, "x"},  // a parent naming no department is stored as given
      {"d", R"({"parent":{"id":""}})", 0, "x"},   // an empty parent id writes nothing
      {"b", R"({"name":"n-d"})", 120010003, "a"},
      {"zz", R"({"name":"new"})", 100030002, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.id) + " " + tc.doc);
    EXPECT_EQ(CodeOf([&] { depts_->Update(c_, project_, admin_, tc.id, json::Parse(tc.doc).as_object()); }), tc.code);
    // "zz" is never stored, so it has no row whose parent could be compared.
    if (std::string_view(tc.id) != "zz") { EXPECT_EQ(ParentOf(tc.id), tc.parent_after); }
  }
  // A replace without a parent makes the department top-level.
  ASSERT_EQ(CodeOf([&] { depts_->Replace(c_, project_, admin_, "c", json::object{{"name", "n-c"}}); }), 0);
  EXPECT_EQ(ParentOf("c"), "");
  // Create compares the parent with the document's own id, so e naming itself is refused with the
  // same loop code as a bad move.
  EXPECT_EQ(CodeOf([&] {
              json::object doc{{"id", "e"}, {"name", "n-e"}, {"parent", {{"id", "e"}}}};
              depts_->Create(c_, project_, admin_, &doc);
            }),
            120060002);
}

// The steps build on each other: b becomes b2, b2 is deleted in favour of d, then d is deleted
// without an heir. Reordering them changes the expected parents of c.
TEST_P(DeptLogicTest, ChangeAndDeleteCarryLinksAndChildren) {
  // An empty new id and a missing one get the same code, while the number 5 below gets its own,
  // since it is a value of the wrong type and not a blank.
  EXPECT_EQ(CodeOf([&] { depts_->Change(c_, project_, admin_, "b", json::object{{"id", ""}}); }), 120020016);
  EXPECT_EQ(CodeOf([&] { depts_->Change(c_, project_, admin_, "b", json::object()); }), 120020016);
  EXPECT_EQ(CodeOf([&] { depts_->Change(c_, project_, admin_, "b", json::object{{"id", 5}}); }), 120060003);
  // d belongs to another department, so CheckID refuses the new id before anything is rewritten.
  EXPECT_EQ(CodeOf([&] { depts_->Change(c_, project_, admin_, "b", json::object{{"id", "d"}}); }), 120010005);
  ASSERT_EQ(CodeOf([&] { depts_->Change(c_, project_, admin_, "b", json::object{{"id", "b2"}}); }), 0);
  EXPECT_EQ(Count(entity::DeptSchemaNoStruct(), {{"id", "b"}}), 0);
  EXPECT_EQ(ParentOf("b2"), "a");
  EXPECT_EQ(ParentOf("c"), "b2") << "the children follow";
  EXPECT_EQ(Count(entity::UserDept(), {{"departmentId", "b2"}, {"userId", "u1"}}), 1) << "the links follow";

  // The heir may be neither the deleted department nor one below it.
  EXPECT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "a", "c"); }), 120060002);
  EXPECT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "a", "a"); }), 120060002);
  // d lies outside the subtree of b2, so it may inherit. The child c moves under d, and no link
  // may go on naming b2.
  ASSERT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "b2", "d"); }), 0);
  EXPECT_EQ(ParentOf("c"), "d");
  EXPECT_EQ(Count(entity::UserDept(), {{"departmentId", "b2"}}), 0);
  ASSERT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "d", ""); }), 0);
  EXPECT_EQ(ParentOf("c"), "") << "without an heir the children become top-level";
  // The row went with the delete above, so the second attempt stops at the lookup and answers not
  // found.
  EXPECT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "d", ""); }), 100030002);
}

// Each refused call is a valid request in the hands of an administrator, so the caller is what
// decides the answer.
TEST_P(DeptLogicTest, WritesNeedRootAnAdministratorOrTheService) {
  // The service caller has no user id at all; its request type alone lets it write.
  const logic::Caller ordinary{"u1"}, service{"", "service"}, root{"root"};
  json::object doc{{"name", "mine"}};
  EXPECT_EQ(CodeOf([&] { depts_->Create(c_, project_, ordinary, &doc); }), errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { depts_->Update(c_, project_, ordinary, "b", json::object{{"parent", {{"id", "d"}}}}); }),
            errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { depts_->Replace(c_, project_, ordinary, "b", json::object{{"name", "x"}}); }),
            errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { depts_->Change(c_, project_, ordinary, "b", json::object{{"id", "b9"}}); }),
            errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { depts_->Delete(c_, project_, ordinary, "b", ""); }), errors::ErrNoPerm.code());
  // The refusals must come before any write: b keeps its parent and id, and no department named
  // "mine" exists.
  EXPECT_EQ(ParentOf("b"), "a");
  EXPECT_EQ(Count(entity::DeptSchemaNoStruct(), {{"name", "mine"}}), 0);
  json::object by_service{{"name", "svc"}};
  EXPECT_EQ(CodeOf([&] { depts_->Create(c_, project_, service, &by_service); }), 0);
  json::object by_root{{"name", "rt"}, {"users", json::array{json::object{{"id", "u3"}}}}};
  EXPECT_EQ(CodeOf([&] { depts_->Create(c_, project_, root, &by_root); }), 0);
  // by_root named no id, so Create generated one and wrote it back into the caller's document,
  // where it is read here.
  EXPECT_EQ(std::string(by_root.at("id").as_string()).size(), 24u);
  json::object no_member_id{{"name", "bad"}, {"users", json::array{json::object{{"name", "u"}}}}};
  EXPECT_EQ(CodeOf([&] { depts_->Create(c_, project_, root, &no_member_id); }), 120060001);
  // A member without an id answers 120060001 on Create, but Update runs its write inside
  // errors::Recoded, which turns that code into the general write failure 120020016.
  EXPECT_EQ(CodeOf([&] {
              depts_->Update(c_, project_, root, "d", json::object{{"users", json::array{json::object()}}});
            }),
            120020016);
  EXPECT_EQ(Count(entity::UserDept(), {{"departmentId", "d"}}), 1) << "a failed write keeps the links";
}

TEST_P(DeptLogicTest, EveryReadEndsOverAStoredLoop) {
  // a -> b -> c -> a, written straight into the table.
  db::Record loop;
  // Only the parent column is set, and the update goes through client_, because Depts::Update
  // would refuse this move with the loop code.
  loop.row.values.emplace("parent", std::string("c"));
  client_->UpdateByID(c_, project_, "dept", std::string("a"), loop);

  // Each department appears once: the walk goes a, b, c and ends when c leads back to a.
  EXPECT_EQ(depts_->RecursionFindDept(c_, project_, {"a"}), (json::object{{"data", json::array{"a", "b", "c"}}}));
  // The scope of u1 starts at its own department b and follows the loop through c to a, so here it
  // also holds a, which is normally above it.
  EXPECT_EQ(store_->GetFilterDeptIDs(c_, project_, "u1"), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(depts_->Get(c_, project_, "root", "a").at("parentId"), "c");
  db::QueryOption q;
  q.project = {{"parent", 1}, {"parent.name", 1}};
  q.sort = {{"id", 1}};
  // Because of the loop all three departments are in the scope of u1. Sorted by id, the first is
  // a, whose stored parent is now c, hence the name "n-c" below.
  const logic::DeptList list = depts_->Query(c_, project_, "u1", &q);
  ASSERT_EQ(list.depts.size(), 3u);
  EXPECT_EQ(list.depts[0].at("parent").at("name"), "n-c");
  // The write checks walk the same loop and must end too: c is below b, and as an heir it is below
  // a.
  EXPECT_EQ(CodeOf([&] { depts_->Update(c_, project_, admin_, "b", json::object{{"parent", {{"id", "c"}}}}); }),
            120060002);
  EXPECT_EQ(CodeOf([&] { depts_->Delete(c_, project_, admin_, "a", "c"); }), 120060002);
}

// u1 sits in b and so sees b and c, u3 has no department and sees nothing, while "adm" and "root"
// see the whole tree.
TEST_P(DeptLogicTest, GetAndQueryAnswerOnlyTheCallersScope) {
  EXPECT_EQ(depts_->Get(c_, project_, "u1", "c").at("id"), "c") << "below the caller's department";
  // A department outside the scope gives an empty object and no error, the same answer "root" gets
  // for an id that does not exist.
  EXPECT_TRUE(depts_->Get(c_, project_, "u1", "a").empty());
  EXPECT_TRUE(depts_->Get(c_, project_, "u3", "a").empty());
  EXPECT_EQ(depts_->Get(c_, project_, "adm", "a").at("id"), "a");
  EXPECT_TRUE(depts_->Get(c_, project_, "root", "zz").empty());
  const json::object b = depts_->Get(c_, project_, "root", "b");
  EXPECT_EQ(b.at("userIds"), json::array{"u1"});
  EXPECT_EQ(b.at("parent").at("id"), "a");

  using Ids = std::vector<std::string>;
  // Query rewrites the filter in place. usersId "u1" becomes the id list ["b"], and the scope of
  // u1 becomes ["b","c"]; an empty list matches nothing. A rewrite stays inside its own $or
  // branch, so u2 (department d) together with the name "n-a" finds nothing. For records, s1 leads
  // to c. $nin ["s1"] takes out the departments of s1 and leaves a, b and d, although s3 names c
  // as well. A model that is absent or has no department field gives an empty list, while
  // malformed conditions are refused.
  const struct {
    const char* caller;
    const char* filter_in;
    const char* filter_out;  // null: not compared
    Ids ids;
    int64_t code;
  } cases[] = {
      {"root", R"({"usersId":"u1"})", R"({"$and":[{"id":{"$in":["b"]}}]})", {"b"}, 0},
      {"root", R"({"usersId":{"$in":["u1","u2"]}})", nullptr, {"b", "d"}, 0},
      {"root", R"({"parentId":"a"})", R"({"parent":"a"})", {"b"}, 0},
      {"root", R"({"parentId":{"$in":["a","b"]}})", R"({"parent":{"$in":["a","b"]}})", {"b", "c"}, 0},
      {"root", R"({"$or":[{"parentId":{"$in":["a"]}},{"name":"n-d"}]})",
       R"({"$or":[{"parent":{"$in":["a"]}},{"name":"n-d"}]})", {"b", "d"}, 0},
      {"root", R"({"$or":[{"usersId":"u2","name":"n-a"}]})", nullptr, {}, 0},
      {"u1", "{}", R"({"$and":[{"id":{"$in":["b","c"]}}]})", {"b", "c"}, 0},
      {"u3", "{}", R"({"$and":[{"id":{"$in":[]}}]})", {}, 0},
      {"adm", "{}", "{}", {"a", "b", "c", "d"}, 0},
      {"root", R"({"createTime":{"$gte":"2000-01-01"}})", nullptr, {"a", "b", "c", "d"}, 0},
      {"root", R"({"createTime":{"$gte":"not a time"}})", nullptr, {}, 120050006},
      {"root", R"({"tableDataId":"s1","tableId":"site"})", R"({"$and":[{"id":{"$in":["c"]}}]})", {"c"}, 0},
      {"root", R"({"tableDataId":{"$in":["s1","s2","s3"]},"tableId":"site"})", nullptr, {"c", "d"}, 0},
      {"root", R"({"tableDataId":{"$eq":"s2"},"tableId":"site","name":"n-d"})", nullptr, {"d"}, 0},
      {"root", R"({"tableDataId":{"$nin":["s1"]},"tableId":"site"})", nullptr, {"a", "b", "d"}, 0},
      {"u1", R"({"tableDataId":{"$in":["s1","s2"]},"tableId":"site"})", nullptr, {"c"}, 0},
      {"root", R"({"$and":[{"$or":[{"tableDataId":"s2","tableId":"site"},{"name":"n-a"}]}]})", nullptr, {"a", "d"},
       0},
      {"root", R"({"$or":[{"tableDataId":"s1","tableId":"site","name":"n-a"},{"name":"n-b"}]})", nullptr, {"b"}, 0},
      {"root", R"({"tableDataId":"s9","tableId":"site"})", R"({"$and":[{"id":{"$in":[]}}]})", {}, 0},
      {"root", R"({"tableDataId":"s1","tableId":"plain"})", nullptr, {}, 0},
      {"root", R"({"tableDataId":"s1","tableId":"gone"})", nullptr, {}, 0},
      {"root", R"({"tableDataId":"s1"})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"tableDataId":"s1","tableId":7})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"tableDataId":{"$in":"s1"},"tableId":"site"})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"tableDataId":["s1"],"tableId":"site"})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"tableId":"site"})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"parentId":7})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"usersId":["u1"]})", nullptr, {}, errors::ErrBadRequest.code()},
      {"root", R"({"users.name":"u1"})", nullptr, {}, errors::ErrBadRequest.code()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.caller) + " " + tc.filter_in);
    db::QueryOption option;
    option.filter = json::Parse(tc.filter_in).as_object();
    // The ids are compared as an ordered list, so the order has to be fixed and not left to the
    // engine.
    option.sort = {{"id", 1}};
    option.with_count = true;
    logic::DeptList list;
    EXPECT_EQ(CodeOf([&] { list = depts_->Query(c_, project_, tc.caller, &option); }), tc.code);
    // A refused query has neither a list nor a final filter to compare.
    if (tc.code != 0) continue;
    // Both sides go through Marshal, so spacing in the table's text makes no difference.
    if (tc.filter_out) { EXPECT_EQ(json::Marshal(option.filter), json::Marshal(json::Parse(tc.filter_out))); }
    Ids ids;
    for (const auto& d : list.depts) ids.emplace_back(d.at("id").as_string());
    EXPECT_EQ(ids, tc.ids);
    // No limit is set, so the total has to equal the number of departments listed.
    EXPECT_EQ(list.count, static_cast<int64_t>(tc.ids.size()));
  }
}

// The write itself, past the name check: the unique index refuses a second department of
// one name (a create or a rename that raced the check) with the name-taken answer, never
// the driver's text, and stores nothing.
TEST_P(DeptLogicTest, WritesOfATakenNameAnswerNameTaken) {
  const auto dept = [](const char* id, const char* name) {
    entity::Row row = entity::DeptSchemaNoStruct().NewRow();
    row.Set("id", std::string(id));
    row.Set("name", std::string(name));
    return row;
  };
  // These go to store_ directly because Depts would stop at CheckName and never reach the unique
  // index.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"create", [&] { store_->CreateWrap(c_, project_, dept("e", "n-a"), {}); }},
      {"update", [&] { store_->UpdateWrap(c_, project_, "d", dept("d", "n-a"), nullptr); }},
      {"replace", [&] { store_->ReplaceWrap(c_, project_, "d", dept("d", "n-a"), nullptr); }},
  };
  for (const auto& [what, write] : writes) {
    // CodeOf yields only the code; catching the error here lets the field and the text be checked
    // as well.
    try {
      write();
      ADD_FAILURE() << what << " stored";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 120010003) << what;
      EXPECT_EQ(e.field(), "name") << what;
      EXPECT_STREQ(e.what(), "名称[n-a]已被占用") << what;
    }
  }
  EXPECT_EQ(Count(entity::DeptSchemaNoStruct(), {{"name", "n-a"}}), 1);
  // The update and the replace both aimed at d, so it must still carry its old name.
  EXPECT_EQ(Count(entity::DeptSchemaNoStruct(), {{"name", "n-d"}}), 1);
}

// User management rewrites one user's department links on its own transaction (the
// store's port for it): the other users' links stay, and a rollback of the caller keeps
// the links as they were.
TEST_P(DeptLogicTest, UserLinksAreReplacedOnTheCallersTransaction) {
  // u1 now has two links, b from SetUp and this one to c, so the replacement has more than one row
  // to remove.
  Link("u1", "c");
  const auto link = [](const char* user, const char* dept) {
    entity::Row row = entity::UserDept().NewRow();
    row.Set("userId", std::string(user));
    row.Set("departmentId", std::string(dept));
    row.Set("tableId", std::string());
    return row;
  };
  client_->Transaction([&](db::SimpleClient& tx) {
    store::ReplaceUserLinksByTx(c_, tx, project_, "u1", {link("u1", "a"), link("u1", "d")});
  });
  // Exactly the new links to a and d remain; the old ones to b and c are gone.
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u1"}}), 2);
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u1"}, {"departmentId", "b"}}), 0);
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u2"}, {"departmentId", "d"}}), 1);

  // The links are deleted inside the transaction before the throw. The two links counted
  // afterwards show that the rollback brought them back.
  EXPECT_ANY_THROW(client_->Transaction([&](db::SimpleClient& tx) {
    store::ReplaceUserLinksByTx(c_, tx, project_, "u1", {});
    throw std::runtime_error("the caller's next step fails");
  }));
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u1"}}), 2);

  // The same empty list, this time committed, leaves u1 in no department and does not touch u2.
  client_->Transaction([&](db::SimpleClient& tx) { store::ReplaceUserLinksByTx(c_, tx, project_, "u1", {}); });
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u1"}}), 0);
  EXPECT_EQ(Count(entity::UserDept(), {{"userId", "u2"}}), 1);
}

// TEST_P only defines the tests; they run once the suite is instantiated, here for each engine.
DB_INSTANTIATE_ON_EVERY_ENGINE(DeptLogicTest);

}  // namespace
}  // namespace dept
