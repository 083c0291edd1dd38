// Writes of one unique value released together over HTTP, on every engine: the database's
// unique keys let one be stored and the others answer the service's own refusal, never
// the driver's text.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "core/user/handler_test_support.h"
#include "lib/testing/answer_code.h"

namespace user {
namespace {

using testing::Doc;

class UserRaceTest : public testing::UserRoutesTest {
 protected:
  // Runs `n` calls released at once; their answers.
  std::vector<http_test::Reply> AtOnce(int n, const std::function<http_test::Reply()>& call) {
    std::barrier start(n);
    std::vector<http_test::Reply> replies(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        replies[i] = call();
      });
    }
    for (auto& t : threads) t.join();
    return replies;
  }

  // Exactly one answered 200; every other one 400 with the code (and field).
  void ExpectOneWinner(const std::vector<http_test::Reply>& replies, int64_t code, const char* field) {
    EXPECT_EQ(http_test::Winners(replies, code, field), 1);
  }
};

TEST_P(UserRaceTest, ParallelFirstRegistrationsLetOneIn) {
  const auto replies =
      AtOnce(6, [&] { return Call("POST", "/core/register/admin", R"({"password":"s3cret"})"); });
  ExpectOneWinner(replies, 120190012, "");
  EXPECT_EQ(CountRows("user", {}), 1);
}

TEST_P(UserRaceTest, ParallelUsersOfOneNameStoreOne) {
  const std::string admin = RegisterAdmin();
  const auto replies =
      AtOnce(10, [&] { return Call("POST", "/core/user", R"({"name":"bob","password":"pw1234"})", admin); });
  ExpectOneWinner(replies, 120010003, "name");
  EXPECT_EQ(CountRows("user", {{"name", "bob"}}), 1);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(UserRaceTest);

}  // namespace
}  // namespace user
