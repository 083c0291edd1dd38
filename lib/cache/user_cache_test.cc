/*
 * Checks the user cache at three places: the fields left in the Redis hashes, the documents
 * returned, and the data source's counters, which show whether an answer needed a new read. The
 * cases follow one user through its writes, race two cache instances, repair and delete
 * half-stored users, and join department and role lists. Steps inside a case build on the hashes
 * and process entries left by the steps before them, so their order matters.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/cache/cache_fixture.h"
#include "lib/cache/login_info.h"
#include "lib/redis/redis_test_support.h"

namespace cache {
namespace {

using namespace std::chrono_literals;
using redisdb::testing::ErrorOf;

// Departments and roles become arrays of objects, the shape from which the cache takes its index
// ids: "d1" turns into {"id": "d1", "name": "dept d1"}.
json::object UserDoc(std::string id, std::string name, std::vector<std::string> depts,
                     std::vector<std::string> roles = {}) {
  json::array d, r;
  for (auto& x : depts) d.push_back(json::object{{"id", x}, {"name", "dept " + x}});
  for (auto& x : roles) r.push_back(json::object{{"id", x}, {"name", "role " + x}});
  return json::object{{"id", std::move(id)}, {"name", std::move(name)}, {"department", d}, {"roles", r}};
}

class UserCacheTest : public testing::CacheTest {
 protected:
  UserCache& users() { return *caches_->users; }
  // Keeps the list order, so a comparison checks both the order of users and which copy of a
  // repeated user was kept.
  std::vector<std::string> Names(const std::vector<json::object>& list) {
    std::vector<std::string> names;
    for (const auto& u : list) names.emplace_back(u.at("name").as_string());
    return names;
  }
};

TEST_F(UserCacheTest, KeyTableAfterEachWrite) {
  // One department and one role make three hashes, each with a marker: the six fields checked
  // below.
  const json::object first = UserDoc("u1", "first", {"d1"}, {"r1"});
  data_->Put("user/u1", first);
  EXPECT_EQ(*users().Get(c_, project_, "u1"), first);

  const std::string text = json::Marshal(first);
  for (const auto& [hash, value] :
       std::vector<std::pair<std::string, std::string>>{{Key({"user"}), text},
                                                        {Key({"user", "lock"}), "0"},
                                                        {Key({"d1", "dept"}), text},
                                                        {Key({"d1", "dept", "lock"}), "0"},
                                                        {Key({"r1", "role"}), text},
                                                        {Key({"r1", "role", "lock"}), "0"}}) {
    EXPECT_EQ(Field(hash, "u1"), value) << hash;
    EXPECT_GT(Ttl(hash), 0) << hash << " gets the cache's lifetime";
  }

  // A stored user is never overwritten by Set; index entries whose markers are new are written.
  const json::object moved = UserDoc("u1", "moved", {"d1", "d2"}, {"r1"});
  // The markers of user, d1 and r1 are old and their documents present, so those stay. The d2
  // marker is new, so the moved document is written there.
  users().Set(c_, project_, "user", "u1", moved);
  EXPECT_EQ(Field(Key({"user"}), "u1"), text);
  EXPECT_EQ(Field(Key({"d1", "dept"}), "u1"), text);
  EXPECT_EQ(Field(Key({"d2", "dept"}), "u1"), json::Marshal(moved));

  // TriggerUpdate writes whatever the markers hold; hashes the user left stay as they are.
  const json::object updated = UserDoc("u1", "updated", {"d3"}, {"r2"});
  users().TriggerUpdate(c_, project_, "u1", updated);
  EXPECT_EQ(Field(Key({"user"}), "u1"), json::Marshal(updated));
  EXPECT_EQ(Field(Key({"d3", "dept"}), "u1"), json::Marshal(updated));
  EXPECT_EQ(Field(Key({"d3", "dept", "lock"}), "u1"), "0");
  EXPECT_EQ(Field(Key({"r2", "role"}), "u1"), json::Marshal(updated));
  // d1 is not in the updated document, so TriggerUpdate does not touch its entry.
  EXPECT_EQ(Field(Key({"d1", "dept"}), "u1"), text);
  EXPECT_GT(Ttl(Key({"r2", "role", "lock"})), 0);

  // TriggerDelete forgets the user and the index entries the stored document names.
  users().TriggerDelete(c_, project_, "u1");
  for (const std::string& hash : {Key({"user"}), Key({"user", "lock"}), Key({"d3", "dept"}),
                                  Key({"d3", "dept", "lock"}), Key({"r2", "role"}), Key({"r2", "role", "lock"})}) {
    EXPECT_EQ(Field(hash, "u1"), std::nullopt) << hash;
  }
  EXPECT_EQ(Field(Key({"d1", "dept"}), "u1"), text);

  SetLogin(c_, redis(), project_, "u1", json::object{{"token", "t"}});
  EXPECT_EQ(Field(Key({"loginInfo"}), "u1"), R"({"token":"t"})");
  // Redis answers -1 for a key that exists without an expiry, unlike the user hashes above.
  EXPECT_EQ(Ttl(Key({"loginInfo"})), -1);
}

TEST_F(UserCacheTest, RedisHitAndReadAfterTriggerDelete) {
  const json::object stored = UserDoc("u1", "stored", {"d1"});
  // Written straight into Redis without a marker: a read needs just the document, and the data
  // source is not asked.
  redis().HSet(Key({"user"}), redisdb::FieldValues{{"u1", json::Marshal(stored)}});
  EXPECT_EQ(*users().Get(c_, project_, "u1"), stored);
  EXPECT_EQ(data_->gets, 0);

  data_->Put("user/u1", UserDoc("u1", "fresh", {"d2"}));
  // Without this, the process entry and the Redis document would both still answer "stored". The
  // single read counted below shows that both are gone.
  users().TriggerDelete(c_, project_, "u1");
  EXPECT_EQ(users().Get(c_, project_, "u1")->at("name"), "fresh");
  EXPECT_EQ(data_->gets, 1);
  EXPECT_EQ(Field(Key({"user", "lock"}), "u1"), "0");
  EXPECT_TRUE(Field(Key({"d2", "dept"}), "u1"));

  // An id no user has is stored and answered as the empty document.
  EXPECT_EQ(*users().Get(c_, project_, "nobody"), json::object());
  EXPECT_EQ(Field(Key({"user"}), "nobody"), "{}");
}

TEST_F(UserCacheTest, TwoInstancesMissingOneUserStoreTheFirstDocument) {
  // Separate caches have separate process tables, so they can meet only in Redis, like two running
  // instances.
  UserCache first(MakeSources()), second(MakeSources());
  // Holds both reads at the data source, so each instance has already missed Redis before either
  // can store.
  data_->CloseGate();
  redisdb::testing::OnExit open_gate([&] { data_->OpenGate(); });  // no read stays held when a check fails
  auto a = std::async(std::launch::async, [&] { return first.Get(c_, project_, "u1"); });
  ASSERT_TRUE(data_->WaitForHeld(1));
  auto b = std::async(std::launch::async, [&] { return second.Get(c_, project_, "u1"); });
  ASSERT_TRUE(data_->WaitForHeld(2)) << "both instances missed Redis";

  // Put before the release, so the read let through returns this document.
  data_->Put("user/u1", UserDoc("u1", "read first", {"d1"}));
  data_->PassOne();
  // Whichever read was let through finishes first.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  // Which read gets through is not fixed, so both futures are polled; the time limit turns a hang
  // into a failure.
  while (a.wait_for(10ms) != std::future_status::ready && b.wait_for(10ms) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the released read did not finish";
  }
  auto& done = a.wait_for(0s) == std::future_status::ready ? a : b;
  auto& other = &done == &a ? b : a;
  EXPECT_EQ(done.get()->at("name"), "read first");

  data_->Put("user/u1", UserDoc("u1", "read second", {"d1"}));
  data_->OpenGate();
  // The later instance returns the document it read itself, although Redis keeps the first one.
  EXPECT_EQ(other.get()->at("name"), "read second");

  const std::string stored = json::Marshal(UserDoc("u1", "read first", {"d1"}));
  EXPECT_EQ(Field(Key({"user"}), "u1"), stored) << "the second writer leaves the stored user alone";
  EXPECT_EQ(Field(Key({"d1", "dept"}), "u1"), stored);
}

TEST_F(UserCacheTest, AMarkerWithoutItsDocumentHeals) {
  // A store that failed after its marker: the next miss writes the document.
  redis().HSet(Key({"user", "lock"}), redisdb::FieldValues{{"u1", "0"}});
  data_->Put("user/u1", UserDoc("u1", "healed", {}));
  // The marker is old, so Set takes the HSetNX path, which writes because the document field is
  // missing.
  users().Get(c_, project_, "u1");
  EXPECT_EQ(Field(Key({"user"}), "u1"), json::Marshal(UserDoc("u1", "healed", {})));

  // Its process table is empty, so the answer has to come from the healed Redis field, and the
  // read count stays at 1.
  UserCache other(MakeSources());
  other.Get(c_, project_, "u1");
  EXPECT_EQ(data_->gets, 1) << "other instances read it from Redis";
}

TEST_F(UserCacheTest, TriggerDeleteForgetsWhatIsThere) {
  // Deleting fields that do not exist is no error in Redis.
  users().TriggerDelete(c_, project_, "never-stored");

  redis().HSet(Key({"user", "lock"}), redisdb::FieldValues{{"marker-only", "0"}});
  // No document is found, yet the marker goes, because the user hash and its marker are in the
  // list even for an empty document.
  users().TriggerDelete(c_, project_, "marker-only");
  EXPECT_EQ(Field(Key({"user", "lock"}), "marker-only"), std::nullopt);

  // "{" is not complete JSON, so the index entries cannot be named; the document and its marker
  // are still removed.
  redis().HSet(Key({"user"}), redisdb::FieldValues{{"broken", "{"}});
  redis().HSet(Key({"user", "lock"}), redisdb::FieldValues{{"broken", "0"}});
  users().TriggerDelete(c_, project_, "broken");
  EXPECT_EQ(Field(Key({"user"}), "broken"), std::nullopt);
  EXPECT_EQ(Field(Key({"user", "lock"}), "broken"), std::nullopt);

  // The first lookup already fails here, so the error is that of the read and not of the
  // transaction.
  UserCache closed(Sources{ClosedRedis(), data_, clock_.Clock(), 600s});
  EXPECT_TRUE(ErrorOf([&] { closed.TriggerDelete(c_, project_, "u1"); }).starts_with("查询数据错误, "));
}

TEST_F(UserCacheTest, UsersOfDepartmentsAndRoles) {
  // u2 appears in both department lists under different names, so the name in a result tells which
  // list supplied it.
  data_->Put(R"(query/user/departmentId="d1")", json::array{UserDoc("u1", "one", {}), UserDoc("u2", "two", {})});
  data_->Put(R"(query/user/departmentId="d2")",
             json::array{UserDoc("u3", "three", {}), UserDoc("u2", "two again", {})});
  data_->Put(R"(query/user/rolesId="r1")", json::array{UserDoc("u2", "two", {})});
  data_->Put(R"(query/user/rolesId="r2")", json::array{UserDoc("u2", "two again", {}), UserDoc("u4", "four", {})});

  EXPECT_TRUE(users().GetByDept(c_, project_, {}).empty());
  EXPECT_EQ(data_->queries, 0);

  // d2 is asked first and gives u3 and u2; d1 then adds just u1, since u2 has been seen.
  EXPECT_EQ(Names(users().GetByDept(c_, project_, {"d2", "d1"})),
            (std::vector<std::string>{"three", "two again", "one"}));
  // d1 was the last department asked, so its filter is the one recorded.
  const json::object& option = data_->last_query.at("user").as_object();
  EXPECT_EQ(option.at("filter"), (json::object{{"departmentId", "d1"}}));
  EXPECT_EQ(option.at("project").as_object().at("id"), 1);
  // The reversed order gives the other copy of u2 from the same two kept lists, without a new
  // query.
  EXPECT_EQ(Names(users().GetByDept(c_, project_, {"d1", "d2"})), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(data_->queries, 2) << "department lists are kept in process";

  EXPECT_EQ(Names(users().GetByRole(c_, project_, {"r1", "r2"})), (std::vector<std::string>{"two", "four"}));
  users().GetByRole(c_, project_, {"r1"});
  // Two department queries, two for r1 and r2, and one more for r1 make five.
  EXPECT_EQ(data_->queries, 5) << "role lists are asked every time";

  data_->FailWith("down");
  try {
    // d1 is answered from the process table despite the failure; d9 has to be queried and fails,
    // which leaves the two users of d1 as gathered.
    users().GetByDept(c_, project_, {"d1", "d9"});
    FAIL() << "no error";
  } catch (const PartialListError& e) {
    // QueryUsers adds the inner prefix and GetByDeptOne the outer one; the role error below has
    // the inner one alone.
    EXPECT_STREQ(e.what(), "按部门查询用户错误,查询接口错误,down");
    EXPECT_EQ(Names(e.gathered()), (std::vector<std::string>{"one", "two"}));
  }
  EXPECT_EQ(ErrorOf([&] { users().GetByRole(c_, project_, {"r1"}); }), "查询接口错误,down");
}

}  // namespace
}  // namespace cache
