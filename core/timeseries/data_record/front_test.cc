// Data-analysis records through "/core/dataRecord" on every engine with the service's own
// modules: the writes and the list's "Count", who sees and who changes which record, the
// name check (also for two creates of one name at once), creators without secrets, and a
// record whose creator is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/http/query_escape.h"
#include "lib/redis/client.h"
#include "lib/testing/http_client.h"

namespace timeseries::data_record {
namespace {

// Reads the answer's "code" as a number, or 0 when the body is not an object or has no such field.
// A stored record therefore counts as 0, and so does an error answered without a code, so tests
// that care also look at the status.
int64_t CodeOf(const http_test::Reply& r) {
  const json::value v = json::Parse(r.body);
  return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : 0;
}

// Starts the service against one engine per parameter and gives the tests two helpers that speak
// HTTP as a named user. The ids of the saved users double as the caller names passed to Call.
class DataRecordFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a database client, or below without a Redis client, setup ends before tables are
    // created or the server starts.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::DataRecordSchema()});
    // The users are stored before the server starts and cover the roles the tests compare: the
    // root user, a super user and two ordinary ones. Only u1 has a password, so that a creator
    // read that leaks it can be noticed.
    SaveDocs(entity::UserSchema(), {R"({"id":"root","name":"root"})", R"({"id":"adm","name":"adm","isSuper":true})",
                                    R"({"id":"u1","name":"u1","password":"hash1"})", R"({"id":"u2","name":"u2"})"});
    Serve({"路由", "角色存储", "分析记录"});
  }

  // Creates as the user and answers the new id.
  std::string Create(const std::string& user, const std::string& body) {
    // A failed create is reported here but does not stop the test. The empty id then returned
    // makes the caller's later expectations fail as well.
    const auto r = Call("POST", "/core/dataRecord", body, user);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? std::string(json::Parse(r.body).at("InsertedID").as_string()) : "";
  }

  // Collects the ids of the user's plain list as a set, so comparisons do not depend on the order
  // of the rows. The store adds "id" to the projection, which is why it can be read without asking
  // for it.
  std::set<std::string> Listed(const std::string& user) {
    const auto r = Call("GET", "/core/dataRecord", "", user);
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> ids;
    const json::value list = json::Parse(r.body);
    for (const auto& d : list.as_array()) ids.insert(std::string(d.at("id").as_string()));
    return ids;
  }
};

TEST_P(DataRecordFrontTest, WritesReadsAndCount) {
  EXPECT_EQ(Call("GET", "/core/dataRecord", "", "").status, 401);
  EXPECT_EQ(Call("POST", "/core/dataRecord", R"({"name":"a"})", "").status, 401);

  // u1 has no visible record yet, so the list's id condition holds an empty "$in" and must match
  // nothing.
  const auto empty = Call("GET", "/core/dataRecord", "", "u1");
  EXPECT_EQ(empty.body, "[]");
  EXPECT_EQ(empty.Header("count"), "0");

  // The caller is the creator, whatever the body names.
  const std::string id = Create("u1", R"({"name":"日报","type":"t1","creator":{"id":"u2"},"settings":{"a":1},)"
                                      R"("permission":{"permissionType":"public"}})");
  // The body gave no id, so the logic generated one of 24 characters. The next create shows that
  // an id in the body is kept.
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(Create("u1", R"({"id":"fixed-id","name":"周报"})"), "fixed-id");

  // The single read joins the creator's user row, so "creator" is an object here although the
  // record refers to it by id.
  const auto got = Call("GET", "/core/dataRecord/" + id, "", "u1");
  ASSERT_EQ(got.status, 200) << got.body;
  const json::object doc = json::Parse(got.body).as_object();
  EXPECT_EQ(doc.at("creator").at("id"), "u1");
  EXPECT_EQ(doc.at("permissionType"), "public") << "taken from the permission";
  EXPECT_FALSE(doc.at("creator").as_object().contains("password")) << got.body;

  // Two records of u1 exist by now, the generated one and "fixed-id", so both the header and the
  // list must say 2.
  const auto counted = Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"withCount":true})"), "", "u1");
  EXPECT_EQ(counted.Header("count"), "2");
  EXPECT_EQ(json::Parse(counted.body).as_array().size(), 2u);
  EXPECT_EQ(Call("GET", "/core/dataRecord", "", "u1").Header("count"), "0") << "the total only with withCount";
  EXPECT_EQ(Call("GET", "/core/dataRecord?query=nojson", "", "u1").status, 400);

  // Creators through the projection never carry the user's secrets, nor may it name them.
  EXPECT_EQ(Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"project":{"creator.password":1}})"), "", "u1")
                .status,
            400);
  // Asking for one creator field still joins the user, and the answer must hold the name u1
  // without the password stored in SetUp.
  const auto projected =
      Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"project":{"creator.name":1}})"), "", "u1");
  ASSERT_EQ(projected.status, 200) << projected.body;
  const json::value projected_list = json::Parse(projected.body);
  for (const auto& d : projected_list.as_array()) {
    EXPECT_EQ(d.at("creator").at("name"), "u1") << projected.body;
    EXPECT_FALSE(d.at("creator").as_object().contains("password")) << projected.body;
  }
  // Searching the raw text also finds the hash under a key the loop above did not look at.
  EXPECT_EQ(projected.body.find("hash1"), std::string::npos);
  // "creatorId" reads as the creator.
  const auto by_creator =
      Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"filter":{"creatorId":"u1"},"withCount":true})"), "", "u1");
  // The condition on "creatorId" is moved to "creator" before the query runs, and both records
  // belong to u1.
  EXPECT_EQ(by_creator.Header("count"), "2") << by_creator.body;
  // Times of "createTime" conditions read in the local zone.
  for (const auto& [bound, count] : {std::pair{"2000-01-01 00:00:00", "2"}, std::pair{"2999-01-01 00:00:00", "0"}}) {
    // Both records are created during the test, so they lie after the bound in 2000 and before the
    // one in 2999. A condition that was dropped would give 2 for both bounds.
    const std::string query = std::string(R"({"filter":{"createTime":{"$gte":")") + bound + R"("}},"withCount":true})";
    EXPECT_EQ(Call("GET", "/core/dataRecord?query=" + http::QueryEscape(query), "", "u1").Header("count"), count) << bound;
  }

  // The body names another id, but the id of the path wins. The read below finds the change under
  // the old id.
  ASSERT_EQ(Call("PATCH", "/core/dataRecord/" + id, R"({"settings.x":2,"id":"other"})", "u1").status, 200);
  const json::object patched = json::Parse(Call("GET", "/core/dataRecord/" + id, "", "u1").body).as_object();
  EXPECT_EQ(patched.at("settings"), json::Parse(R"({"x":2})")) << "a dotted key sets the nested path";
  EXPECT_EQ(patched.at("name"), "日报");

  // The body carries neither creation time nor creator. The logic copies both from the stored
  // record, which the checks below compare with the first read.
  ASSERT_EQ(Call("PUT", "/core/dataRecord/" + id, R"({"name":"月报","permissionType":"public"})", "u1").status, 200);
  const json::object replaced = json::Parse(Call("GET", "/core/dataRecord/" + id, "", "u1").body).as_object();
  EXPECT_EQ(replaced.at("name"), "月报");
  EXPECT_EQ(replaced.at("createTime"), doc.at("createTime")) << "a replace keeps the creation time";
  EXPECT_EQ(replaced.at("creator").at("id"), "u1") << "and the creator";

  // An unknown id is answered 400 with the not-found code, while a call without a user is 401 even
  // for a record that exists. The delete after the loop succeeds, so none of these calls removed
  // the record.
  for (const char* method : {"PATCH", "PUT", "DELETE"}) {
    const auto r = Call(method, "/core/dataRecord/nope", method[0] == 'D' ? "" : R"({"name":"x"})", "u1");
    EXPECT_EQ(r.status, 400) << method;
    EXPECT_EQ(CodeOf(r), 100030002) << method << r.body;
    EXPECT_EQ(Call(method, "/core/dataRecord/" + id, method[0] == 'D' ? "" : "{}", "").status, 401) << method;
  }
  EXPECT_EQ(Call("DELETE", "/core/dataRecord/" + id, "", "u1").status, 200);
  // To an ordinary user a missing record reads as {} with status 200, but deleting it again is an
  // error.
  EXPECT_EQ(Call("GET", "/core/dataRecord/" + id, "", "u1").body, "{}");
  EXPECT_EQ(CodeOf(Call("DELETE", "/core/dataRecord/" + id, "", "u1")), 100030002);
}

// Compares what four users see and may change over records of three permission types. The type
// "dept" is neither "self" nor "public", so besides its creator it is open to the root user and
// the super user.
TEST_P(DataRecordFrontTest, VisibilityAndOwners) {
  const std::string own_self = Create("u1", R"({"name":"s1","permissionType":"self"})");
  const std::string own_public = Create("u1", R"({"name":"p1","permission":{"permissionType":"public"}})");
  const std::string own_other = Create("u1", R"({"name":"d1","permissionType":"dept"})");
  const std::string adm_self = Create("adm", R"({"name":"s2","permissionType":"self"})");

  // The two sets hold the ids the user must see in lists and reads, and those a patch must accept.
  // They differ for u2, who sees the public record and may not change it.
  struct Case {
    const char* user;
    std::set<std::string> sees;
    std::set<std::string> changes;
  };
  const Case cases[] = {
      {"u1", {own_self, own_public, own_other}, {own_self, own_public, own_other}},
      {"u2", {own_public}, {}},
      {"adm", {own_public, own_other, adm_self}, {own_public, own_other, adm_self}},
      {"root", {own_public, own_other}, {own_public, own_other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(Listed(c.user), c.sees);
    // Each user tries all four records. The patch touches "settings" alone, so names and
    // permission types stay as created and one user's turn does not alter the next one's
    // expectations.
    for (const std::string& id : {own_self, own_public, own_other, adm_self}) {
      const auto got = Call("GET", "/core/dataRecord/" + id, "", c.user);
      EXPECT_EQ(got.status, 200);
      // A record hidden from the caller is answered 200 with {}, so the body and not the status
      // tells whether it was visible.
      EXPECT_EQ(got.body != "{}", c.sees.contains(id)) << id << " " << got.body;
      const auto patched = Call("PATCH", "/core/dataRecord/" + id, R"({"settings.by":1})", c.user);
      EXPECT_EQ(patched.status, c.changes.contains(id) ? 200 : 401) << id << " " << patched.body;
    }
  }
  // Refused changes change nothing.
  EXPECT_EQ(Call("DELETE", "/core/dataRecord/" + own_self, "", "adm").status, 401);
  EXPECT_EQ(Call("PUT", "/core/dataRecord/" + own_public, R"({"name":"taken over"})", "u2").status, 401);
  // The public record is visible to u2, so the same user whose replace was refused can confirm
  // that the name is still "p1".
  EXPECT_EQ(json::Parse(Call("GET", "/core/dataRecord/" + own_public, "", "u2").body).at("name"), "p1");
  EXPECT_EQ(Listed("u1").size(), 3u);
  EXPECT_EQ(Call("DELETE", "/core/dataRecord/" + own_public, "", "adm").status, 200);
}

// Covers the scope of a name by type, blank and absent names, changes, and two simultaneous
// creates. The table's creates come from u2 while the first holder belongs to u1: names are
// counted over all records, also those the caller cannot see.
TEST_P(DataRecordFrontTest, NameCheck) {
  Create("u1", R"({"name":"A","type":"t2"})");
  struct Case {
    const char* body;
    int64_t code;
  };
  // The cases run in order and successful ones stay stored. After the first one "A" is held under
  // both t1 and t2.
  const Case cases[] = {
      {R"({"name":"A","type":"t1"})", 0},         // another type
      {R"({"name":"A"})", 120010003},             // without type: any record of the name
      {R"({"name":"A","type":"t2"})", 120010003},  // the same type
      {R"({"name":"  "})", 120010002},
      {R"({"type":"t3"})", 0},                    // no name, no check
  };
  for (const Case& c : cases) {
    const auto r = Call("POST", "/core/dataRecord", c.body, "u2");
    EXPECT_EQ(CodeOf(r), c.code) << c.body << " " << r.body;
    // A refusal by the name check must also carry the field "name" in its body.
    if (c.code != 0) {
      EXPECT_TRUE(json::Parse(r.body).as_object().contains("name")) << r.body;
    }
  }
  // A change keeps the stored type for the check.
  const std::string b = Create("u1", R"({"name":"B","type":"t2"})");
  // The patch gives no type, so the stored t2 is used, and "A" of t2 belongs to another record.
  EXPECT_EQ(CodeOf(Call("PATCH", "/core/dataRecord/" + b, R"({"name":"A"})", "u1")), 120010003);
  // The count leaves out the record being changed, so giving it the name it already has is no
  // conflict.
  EXPECT_EQ(Call("PATCH", "/core/dataRecord/" + b, R"({"name":"B"})", "u1").status, 200) << "its own name";

  // Two creates of one name at once: one is stored.
  std::vector<int64_t> codes(2, -1);
  // Each thread writes its own slot of the vector, whose size stays fixed, and the slots are read
  // after both joins. The initial -1 matches neither expected code.
  std::vector<std::thread> callers;
  for (size_t i = 0; i < codes.size(); ++i) {
    callers.emplace_back([&, i] { codes[i] = CodeOf(Call("POST", "/core/dataRecord", R"({"name":"C"})", i ? "u1" : "u2")); });
  }
  for (auto& t : callers) t.join();
  // Either thread may win, so the codes are sorted to give 0 first and the refusal second.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int64_t>{0, 120010003}));
  // Root asks because the winner may be u1 or u2, and a record without a permission type is not
  // visible to the other ordinary user.
  const auto named = Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"filter":{"name":"C"},"withCount":true})"), "", "root");
  EXPECT_EQ(named.Header("count"), "1") << named.body;
}

TEST_P(DataRecordFrontTest, RecordOfADeletedCreator) {
  // Written straight to the table, because a create through the route would make the caller the
  // creator. No user "gone" is ever stored.
  SaveDocs(entity::DataRecordSchema(), {R"({"id":"orphan","name":"o","creator":{"id":"gone"},"permissionType":"public"})"});
  const auto got = Call("GET", "/core/dataRecord/orphan", "", "u2");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(json::Parse(got.body).at("creator").at("id"), "gone") << got.body;
  // The list joins creators in a separate read of the users, which finds nobody here. The list
  // must still succeed.
  const auto listed = Call("GET", "/core/dataRecord?query=" + http::QueryEscape(R"({"project":{"creator":1}})"), "", "u2");
  EXPECT_EQ(listed.status, 200) << listed.body;
  // The permission type is not "self", so the super user may remove a record whose creator can no
  // longer do it.
  EXPECT_EQ(Call("DELETE", "/core/dataRecord/orphan", "", "adm").status, 200);
  EXPECT_EQ(Call("GET", "/core/dataRecord/orphan", "", "u2").body, "{}");
}

// Bodies written with TEST_P run only for an instantiated suite; this gives one run of each test
// per engine.
DB_INSTANTIATE_ON_EVERY_ENGINE(DataRecordFrontTest);

}  // namespace
}  // namespace timeseries::data_record
