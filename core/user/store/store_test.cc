/*
 * Runs the user store against each database engine and checks reads, link joins, name checks and
 * writes by their visible results. Most tests call Seed first, which fills one project with roles,
 * a department, a department-type table and two users, and then compare rows, JSON text or error
 * codes. The write tests also count rows in the link tables to prove that a refused change left
 * nothing behind. The repair tests damage the schema on purpose and expect the next write to
 * succeed.
 */
#include "core/user/store.h"

#include <gtest/gtest.h>

#include "core/user/store/store_support.h"
#include "core/user/store/store_test_support.h"

namespace user::store {
namespace {

using testing::CodeOf;
using testing::Doc;
using testing::TextOf;

// Adds the shared data set to the engine fixture; expectations in the tests rely on the ids and
// link counts chosen in Seed, three role links and two department links.
class StoreTest : public testing::UserStoreTest {
 protected:
  // Two roles (r3 is linked but deleted), a department, and users u1 (roles r1, r3 and
  // department d1 of "department", record t1 of the department-type table "deptT") and u2.
  void Seed() {
    Save(entity::RoleSchema(), R"({"id":"r1","name":"操作员","permission":["a","b"]})");
    Save(entity::RoleSchema(), R"({"id":"r2","name":"访客"})");
    Save(entity::DeptSchema(), R"({"id":"d1","name":"一车间"})");
    // r3 is linked without ever being saved, which is how a deleted role looks to the reads. The
    // first CreateWrap also takes a const row, so u1_ keeps its values.
    store_->writes().CreateWrap(c_, project_, &u1_, {RoleLink("u1", "r1"), RoleLink("u1", "r3")},
                       {DeptLink("u1", "d1", "department"), DeptLink("u1", "t1", "deptT")});
    entity::Row u2 = UserRow(R"({"id":"u2","name":"bob","password":"x"})");
    store_->writes().CreateWrap(c_, project_, &u2, {RoleLink("u2", "r2")}, {});
    // The department-type model and its record table.
    SaveModelTable(R"({"id":"deptT","title":"班组","function":["dataAuth"]})", {"name", "title", "users"},
                   {{{"id", "t1"}, {"name", "甲班"}, {"title", "班长"}, {"users", R"(["u1"])"}}});
  }

  // The user most tests read back; tests that need no other data create it directly without Seed.
  entity::Row u1_ = UserRow(
      R"({"id":"u1","name":"alice","password":"p","email":"a@x","permission":["p1"],"extra":{"k":1}})");
};

// Reduces rows to their ids in order, so one comparison checks both membership and order.
std::vector<std::string> Ids(const std::vector<entity::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Text("id"));
  return out;
}

TEST_P(StoreTest, GetFillsLinksAndSkipsMissingRows) {
  Seed();
  entity::Row u = store_->Get(c_, project_, "u1");
  EXPECT_EQ(u.Text("name"), "alice");
  // The carried ids come from the links alone, so r3 is listed although no role row answers to it.
  EXPECT_EQ(json::Marshal(u.carried.at("rolesIds")), R"(["r1","r3"])");
  EXPECT_EQ(Ids(u.related.at("roles")), std::vector<std::string>{"r1"}) << "a deleted role is only an id";
  // Both links count as department ids whatever table they name, while the related rows below hold
  // only d1.
  EXPECT_EQ(json::Marshal(u.carried.at("departmentIds")), R"(["d1","t1"])");
  EXPECT_EQ(Ids(u.related.at("department")), std::vector<std::string>{"d1"}) << "only \"dept\" rows resolve";

  // Get answers an unknown id with an empty row whose "roles" entry exists but is empty; GetByName
  // below throws for an unknown name instead.
  entity::Row none = store_->Get(c_, project_, "nobody");
  EXPECT_EQ(none.Text("id"), "");
  EXPECT_TRUE(none.related.at("roles").empty());

  EXPECT_EQ(store_->GetByName(c_, project_, "bob").Text("id"), "u2");
  EXPECT_EQ(CodeOf([&] { store_->GetByName(c_, project_, "carol"); }), 120020030);
}

TEST_P(StoreTest, CheckName) {
  Seed();
  // An empty id stands for a user not yet saved. The name "alice" is free for u1, who holds it,
  // and taken for u2 and for a new user; a name of blanks has its own code.
  struct Case {
    const char *id, *name;
    int64_t code;
  } cases[] = {
      {"", "  ", 120010002}, {"", "alice", 120010003}, {"u1", "alice", 0}, {"u2", "alice", 120010003},
      {"", "carol", 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CodeOf([&] { store_->CheckName(c_, project_, k.id, k.name); }), k.code) << k.id << "/" << k.name;
  }
  // MariaDB's collation pads: there a trailing blank names the same user, as its unique
  // index agrees.
  if (client_->dialect() != db::Dialect::kMySQL) {
    EXPECT_EQ(CodeOf([&] { store_->CheckName(c_, project_, "", "alice "); }), 0);
  }
}

TEST_P(StoreTest, QueryProjectsJoinsAndCounts) {
  Seed();
  db::QueryOption q;
  q.sort = json::object{{"id", 1}};
  // Without a projection the read is limited to id and name, so email comes back null although u1
  // has one.
  UserRows plain = store_->Query(c_, project_, q);
  ASSERT_EQ(plain.rows.size(), 2u);
  EXPECT_EQ(plain.count, 0) << "no count asked";
  EXPECT_TRUE(plain.rows[0].IsNull("email")) << "only id and name are read";
  EXPECT_EQ(plain.rows[0].Text("name"), "alice");

  // One dotted join, one bare join and one plain column, so each branch of RewriteProjection for
  // Query is used.
  q.project = json::object{{"roles.permission", 1}, {"department", 1}, {"email", 1}};
  q.with_count = true;
  UserRows joined = store_->Query(c_, project_, q);
  // The count is of users, not of joined rows: u1's two role links do not raise it.
  EXPECT_EQ(joined.count, 2);
  ASSERT_EQ(joined.rows.size(), 2u);
  EXPECT_EQ(joined.rows[0].Text("email"), "a@x");
  const auto& roles = joined.rows[0].related.at("roles");
  ASSERT_EQ(roles.size(), 1u);
  // The row form leaves permission as JSON text; only the map form decodes it.
  EXPECT_EQ(roles[0].Text("permission"), R"(["a","b"])");
  EXPECT_EQ(Ids(joined.rows[0].related.at("department")), std::vector<std::string>{"d1"});
  EXPECT_EQ(Ids(joined.rows[1].related.at("roles")), std::vector<std::string>{"r2"});
  // Unlike Get, Query does not carry the raw link ids.
  EXPECT_FALSE(joined.rows[0].carried.contains("rolesIds"));

  db::QueryOption by_role;
  // An array as the filter value selects the ids it lists.
  by_role.filter = json::object{{"id", json::array{"u2"}}};
  EXPECT_EQ(Ids(store_->Query(c_, project_, by_role).rows), std::vector<std::string>{"u2"});
}

TEST_P(StoreTest, MapFormsCarryDepartmentTablesAndRoles) {
  Seed();
  json::object u = store_->GetV2(c_, project_, "u1");
  EXPECT_EQ(json::Marshal(u.at("rolesIds")), R"(["r1","r3"])");
  ASSERT_EQ(u.at("roles").as_array().size(), 1u);
  EXPECT_EQ(u.at("roles").as_array()[0].at("name"), "操作员");
  // GetV2 gives the department-type records their id and their "users" decoded to a list; name and
  // title are not in the answer.
  EXPECT_EQ(json::Marshal(u.at("deptT")), R"([{"id":"t1","users":["u1"]}])");
  EXPECT_EQ(json::Marshal(u.at("permission")), R"(["p1"])");
  EXPECT_EQ(u.at("extra").at("k"), 1);
  // The link to d1 names the table "department", which is no department-type model here, so the
  // map form has no member for it.
  EXPECT_FALSE(u.contains("department"));
  EXPECT_FALSE(u.contains("departmentIds"));
  // Even for an unknown user the map form holds an empty rolesIds list.
  EXPECT_EQ(json::Marshal(store_->GetV2(c_, project_, "nobody")), R"({"rolesIds":[]})");

  db::QueryOption q;
  q.sort = json::object{{"id", 1}};
  // "department.name" names no department-type table, so QueryV2 makes no join of it and the
  // documents have no "department".
  q.project = json::object{{"deptT.title", 1}, {"roles", 1}, {"department.name", 1}};
  UserDocs docs = store_->QueryV2(c_, project_, q);
  ASSERT_EQ(docs.docs.size(), 2u);
  EXPECT_EQ(json::Marshal(docs.docs[0].at("deptT")), R"([{"id":"t1","name":"甲班","title":"班长"}])");
  // u2 has no link to deptT, yet the projected table is present as an empty list.
  EXPECT_EQ(json::Marshal(docs.docs[1].at("deptT")), "[]");
  EXPECT_EQ(docs.docs[1].at("roles").as_array()[0].at("id"), "r2");
  EXPECT_FALSE(docs.docs[0].contains("department"));
  EXPECT_FALSE(docs.docs[0].contains("email"));
}

TEST_P(StoreTest, PageJoinsTheLinksOfEveryUser) {
  // More users than one link read holds: each still gets its own roles, in link order.
  const size_t users = support::kUsersPerLinkRead + 1;
  Save(entity::RoleSchema(), R"({"id":"ra","name":"A"})");
  Save(entity::RoleSchema(), R"({"id":"rb","name":"B"})");
  std::vector<db::Record> rows, links, depts;
  // Pads to five digits, giving "u00000" to "u01000"; without the zeros "u10" would sort before
  // "u2" and the index comparison below would fail.
  const auto id_of = [](size_t i) {
    std::string n = std::to_string(i);
    return "u" + std::string(5 - n.size(), '0') + n;  // sorts as numbered
  };
  for (size_t i = 0; i < users; ++i) {
    rows.push_back({UserRow(R"({"id":")" + id_of(i) + R"(","name":"n)" + std::to_string(i) + R"("})"),
                    &entity::UserSchemaNoStruct().Table()});
    // Every third user has no link, which checks that a gap does not shift roles to a neighbour.
    if (i % 3 == 2) continue;  // no roles
    links.push_back({RoleLink(id_of(i), i % 2 ? "rb" : "ra"), &entity::UserRole().Table()});
    // The last index is 1000: 1000 % 3 is 1, so it has roles, and being even it gets "ra" first
    // and then "rb".
    if (i == users - 1) links.push_back({RoleLink(id_of(i), "rb"), &entity::UserRole().Table()});
  }
  // Only the last user has a department link, so this join too must work past the first chunk.
  depts.push_back({DeptLink(id_of(users - 1), "t1", "deptT"), &entity::UserDept().Table()});
  client_->Save(c_, project_, entity::UserSchemaNoStruct().TableName(), &rows);
  client_->Save(c_, project_, entity::UserRole().TableName(), &links);
  client_->Save(c_, project_, entity::UserDept().TableName(), &depts);
  SaveModelTable(R"({"id":"deptT","title":"班组","function":["dataAuth"]})", {"name"},
                 {{{"id", "t1"}, {"name", "甲班"}}});

  db::QueryOption q;
  q.sort = json::object{{"id", 1}};
  q.project = json::object{{"roles", 1}, {"deptT.name", 1}};
  // The expected roles as joined text, by the same rule as the links: 0 gives "ra", 1 "rb", 2 ""
  // and 1000 "ra,rb".
  const auto roles_of = [&](size_t i) {
    std::string want = i % 3 == 2 ? "" : i % 2 ? "rb" : "ra";
    return i == users - 1 ? want + ",rb" : want;
  };
  const auto joined = [](std::string& list, std::string_view id) { list += (list.empty() ? "" : ",") + std::string(id); };

  const UserDocs page = store_->QueryV2(c_, project_, q);
  // Stops the test on a wrong size, since the loop indexes page.docs up to users.
  ASSERT_EQ(page.docs.size(), users);
  for (size_t i = 0; i < users; ++i) {
    const json::object& doc = page.docs[i];
    ASSERT_EQ(doc.at("id").as_string(), id_of(i));
    std::string got;
    for (const auto& r : doc.at("roles").as_array()) joined(got, r.at("id").as_string());
    EXPECT_EQ(got, roles_of(i)) << doc.at("id");
    EXPECT_EQ(json::Marshal(doc.at("deptT")), i == users - 1 ? R"([{"id":"t1","name":"甲班"}])" : "[]") << doc.at("id");
  }

  // The row form joins the same way.
  q.project = json::object{{"roles", 1}};
  const UserRows row_page = store_->Query(c_, project_, q);
  ASSERT_EQ(row_page.rows.size(), users);
  for (size_t i = 0; i < users; ++i) {
    std::string got;
    for (const auto& r : row_page.rows[i].related.at("roles")) joined(got, r.Text("id"));
    EXPECT_EQ(got, roles_of(i)) << row_page.rows[i].Text("id");
  }
}

TEST_P(StoreTest, LinkQueries) {
  Seed();
  // u1 through r1 and u2 through r2; the link to r3 is not asked for.
  EXPECT_EQ(store_->QueryRoleUser(c_, project_, {"r1", "r2"}).size(), 2u);
  EXPECT_TRUE(store_->QueryRoleUser(c_, project_, {}).empty());
  // d1 is linked under "department", so with the table given only t1 matches; an empty table id,
  // next, lifts that limit and both match.
  EXPECT_EQ(store_->QueryDeptUser(c_, project_, "deptT", {"t1", "d1"}).size(), 1u);
  EXPECT_EQ(store_->QueryDeptUser(c_, project_, "", {"t1", "d1"}).size(), 2u);
  EXPECT_EQ(store_->QueryUserDept(c_, project_, {"u1"}).size(), 2u);
  // All three role links count, the one to the missing r3 included.
  EXPECT_EQ(store_->QueryRoleAndUserAll(c_, project_).size(), 3u);
  EXPECT_EQ(store_->QueryUserAndDeptAll(c_, project_).size(), 2u);
  if (client_->dialect() != db::Dialect::kSQLite) {  // where projects share the tables
    EXPECT_TRUE(store_->QueryRoleAndUserAll(c_, project_ + "_b").empty()) << "a project without tables";
  }
}

TEST_P(StoreTest, UpdateWrapRebuildsLinksAndClearsColumns) {
  Seed();
  // Derives the row and the document from the same text, as UpdateWrap reads columns from the row
  // but the "roles" key from the document.
  const auto update = [&](std::string_view doc, std::vector<entity::Row> depts, std::string_view items, bool changed) {
    json::object d = Doc(doc);
    entity::Row row = entity::UserSchemaNoStruct().ToEntity(d);
    store_->writes().UpdateWrap(c_, project_, "u1", &row, d, depts, Doc(items), changed);
  };
  // The link to d9 is passed with the flag off and must be ignored, so the count below stays at
  // the two seeded links.
  update(R"({"id":"u1","remark":""})", {DeptLink("u1", "d9", "department")}, "{}", false);
  EXPECT_EQ(CountRows("user_role", {{"userId", "u1"}}), 2) << "no roles key: links kept";
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u1"}}), 2) << "departments unchanged without the flag";
  EXPECT_EQ(store_->Get(c_, project_, "u1").Text("remark"), "") << "an empty text is written";
  EXPECT_EQ(store_->Get(c_, project_, "u1").Text("password"), "p") << "an empty password is not";

  // The valid r2 comes before the blank id, so the check shows that one bad entry refuses the
  // whole list.
  const std::string bad = TextOf([&] { update(R"({"id":"u1","roles":[{"id":"r2"},{"id":""}]})", {}, "{}", true); });
  EXPECT_NE(bad.find("角色id为空"), std::string::npos) << bad;
  EXPECT_EQ(CodeOf([&] { update(R"({"id":"u1","roles":[{"id":""}]})", {}, "{}", true); }), 120020016);
  // Both link tables keep their seeded rows: the throw inside the transaction undoes the attempt,
  // and the department links are not replaced.
  EXPECT_EQ(CountRows("user_role", {{"userId", "u1"}}), 2) << "rolled back";
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u1"}}), 2);

  // An empty roles list, unlike a missing one, removes the links, and a null in items sets the
  // column to NULL.
  update(R"({"id":"u1","roles":[]})", {}, R"({"email":null})", true);
  EXPECT_EQ(CountRows("user_role", {{"userId", "u1"}}), 0);
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u1"}}), 0);
  EXPECT_TRUE(store_->Get(c_, project_, "u1").IsNull("email"));

  update(R"({"id":"u1","roles":[{"id":"r2"}]})", {DeptLink("u1", "d1", "department")}, "{}", true);
  EXPECT_EQ(json::Marshal(store_->Get(c_, project_, "u1").carried.at("rolesIds")), R"(["r2"])");
  EXPECT_EQ(CountRows("user_dept", {{"userId", "u1"}}), 1);
}

TEST_P(StoreTest, WritesWithoutARowOrIdAndDuplicates) {
  // A null row is refused before any table is touched, so these calls work in a project that has
  // no tables yet.
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, project_, nullptr, {}, {}); }), 120050015);
  EXPECT_EQ(CodeOf([&] { store_->writes().UpdateWrap(c_, project_, "x", nullptr, {}, {}, {}, false); }), 120050015);
  EXPECT_EQ(CodeOf([&] { store_->writes().Create(c_, project_, nullptr); }), 120050015);

  // Create does not go through the repairing path of CreateWrap, so the tables must exist first.
  store_->projects().InitTable(c_, project_);
  entity::Row bare = UserRow(R"({"name":"nobody","password":"x"})");
  store_->writes().Create(c_, project_, &bare);
  // The row came without an id; Create writes the generated one, 24 characters long, back into it.
  EXPECT_EQ(bare.Text("id").size(), 24u);
  EXPECT_EQ(store_->Get(c_, project_, bare.Text("id")).Text("name"), "nobody");

  store_->writes().CreateWrap(c_, project_, &u1_, {}, {});
  EXPECT_EQ(CountRows("user_role"), 0);
  // A new id with a taken name, so it is the name that collides and not the key.
  entity::Row same_name = UserRow(R"({"id":"u9","name":"alice","password":"p"})");
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, project_, &same_name, {RoleLink("u9", "r1")}, {}); }),
            120010003)
      << "the name is taken";
  EXPECT_EQ(CountRows("user_role"), 0) << "nothing of the failed attempt stays";
}

// A project whose database is missing, whose "user_dept" is dropped or whose "user" lacks
// a column: one repair, then the write succeeds.
TEST_P(StoreTest, CreateWrapRepairsTheProjectAndRetriesOnce) {
  // No InitTable before this call: the write itself has to bring the project's tables into being.
  store_->writes().CreateWrap(c_, project_, &u1_, {RoleLink("u1", "r1")}, {DeptLink("u1", "d1", "department")});
  EXPECT_EQ(CountRows("user_dept"), 1);

  client_->DropTable(project_, "user_dept");
  entity::Row u2 = UserRow(R"({"id":"u2","name":"bob","password":"x"})");
  store_->writes().CreateWrap(c_, project_, &u2, {}, {DeptLink("u2", "d1", "department")});
  // One row, not two: u1's link went with the dropped table, and only u2's is in the recreated
  // one.
  EXPECT_EQ(CountRows("user_dept"), 1);

  // u3 sets "remark", so its insert needs the dropped column; reading "r" back shows that the
  // column was added and the row written again.
  client_->DropColumn(project_, "user", "remark");
  entity::Row u3 = UserRow(R"({"id":"u3","name":"carol","password":"x","remark":"r"})");
  store_->writes().CreateWrap(c_, project_, &u3, {}, {});
  EXPECT_EQ(store_->Get(c_, project_, "u3").Text("remark"), "r");

  json::object d = Doc(R"({"id":"u3","remark":"s"})");
  // Dropped a second time to take the update path through the same repair.
  client_->DropColumn(project_, "user", "remark");
  entity::Row change = entity::UserSchemaNoStruct().ToEntity(d);
  store_->writes().UpdateWrap(c_, project_, "u3", &change, d, {}, {}, false);
  EXPECT_EQ(store_->Get(c_, project_, "u3").Text("remark"), "s");
}

TEST_P(StoreTest, InitTableCreatesEveryFixedTable) {
  store_->projects().InitTable(c_, project_);
  // The second run must neither throw nor recreate anything.
  store_->projects().InitTable(c_, project_);  // again: existing tables stay
  // A sample of the fixed tables; counting zero rows succeeds only where the table exists.
  for (const char* table : {"catalog", "user", "user_role", "style", "resource_type", "cron", "log_archive",
                            "media_library_file_chunk", "flow_draft", "table_record_schema"}) {
    EXPECT_EQ(CountRows(table), 0) << table;
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(StoreTest);

}  // namespace
}  // namespace user::store
