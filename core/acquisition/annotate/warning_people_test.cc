// The users and departments of warnings read through the record caches on the Redis test
// server, the caches reading through a counting data acquisition.
#include "core/acquisition/annotate/warning_people.h"

#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"
#include "lib/cache/cache_fixture.h"

namespace acquisition::testing {
namespace {

// Checks that warning users and departments come through the caches, that store failures surface,
// and that absent caches are refused. Each test works on the fixture's caches and its counting
// data source, except the last, which builds an object with no caches.
class WarningPeopleTest : public cache::testing::CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    people_ = std::make_unique<logic::CachedWarningPeople>(caches_->users, caches_->departments);
  }
  std::unique_ptr<logic::CachedWarningPeople> people_;
};

TEST_F(WarningPeopleTest, UsersAndDepartmentsComeFromTheCaches) {
  data_->Put("user/u1", Doc(R"({"id":"u1","name":"ann"})"));
  data_->Put("dept/d1", Doc(R"({"id":"d1","name":"line 1"})"));
  data_->Put("dept/d2", Doc(R"({"id":"d2","name":"line 2"})"));

  EXPECT_EQ(people_->User(c_, project_, "u1"), Doc(R"({"id":"u1","name":"ann"})"));
  // Repeats the read just made, so that the count of one below can tell a cached answer from a
  // second fetch.
  EXPECT_EQ(people_->User(c_, project_, "u1").at("name"), json::value("ann"));
  EXPECT_EQ(data_->gets, 1) << "the second read is the process entry's";
  EXPECT_TRUE(Field(Key({"user"}), "u1")) << "written back to the shared hash";

  EXPECT_EQ(people_->Departments(c_, project_, {"d2", "d1", "d2"}),
            json::Parse(R"([{"id":"d2","name":"line 2"},{"id":"d1","name":"line 1"},{"id":"d2","name":"line 2"}])"))
      << "in the order of the ids, duplicates kept";
  EXPECT_TRUE(people_->Departments(c_, project_, {}).empty());
}

TEST_F(WarningPeopleTest, FailuresOfTheCachesReachTheCaller) {
  data_->FailWith("store down");
  // Only part of the text is compared, so wording wrapped around the cause does not break the
  // test.
  EXPECT_NE(RefusalOf([&] { people_->User(c_, project_, "u1"); }).text.find("store down"), std::string::npos);
  EXPECT_NE(RefusalOf([&] { people_->Departments(c_, project_, {"d1"}); }).text.find("store down"),
            std::string::npos);
}

TEST_F(WarningPeopleTest, MissingCachesAreRefused) {
  // Construction accepts null caches; the refusal comes with the first read.
  logic::CachedWarningPeople none(nullptr, nullptr);
  EXPECT_EQ(RefusalOf([&] { none.User(c_, project_, "u1"); }).status, 501);
  EXPECT_EQ(RefusalOf([&] { none.Departments(c_, project_, {"d1"}); }).status, 501);
}

}  // namespace
}  // namespace acquisition::testing
