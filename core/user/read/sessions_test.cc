// The user writes that end a user's sessions: afterwards every token the user held is
// refused by any instance's token check and the login result is gone; other changes keep
// them.
#include <gtest/gtest.h>

#include "core/user/handler_test_support.h"
#include "lib/auth/session_marks.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

// Each case works on a fresh user with a token of its own, while the administrator registered in
// SetUp is shared by the whole loop and has to stay signed in to the end.
class SessionsTest : public UserRoutesTest {
 protected:
  void SetUp() override {
    UserRoutesTest::SetUp();
    // Without a client from the base set-up nothing can be registered, so admin_ stays empty.
    if (!client_) return;
    admin_ = RegisterAdmin();
  }
  // Writes through the store rather than a route, so no caller rights are involved. The password
  // follows the id: the own-password case runs as u5 and sends pw-u5 as its old password.
  void Put(const std::string& id) {
    json::object d{{"id", id}, {"name", "n-" + id}, {"password", "pw-" + id}, {"status", "active"}};
    entity::Row row = entity::UserSchemaNoStruct().ToEntity(d);
    store_->writes().CreateWrap(c_, project_, &row, {}, {});
  }
  // The code a token check answers for the token; 0 when it is honoured.
  static int64_t CheckCode(const auth::Auther& check, const std::string& authorization) {
    try {
      // Drops everything up to the first space, so "Bearer abc" is checked as "abc". Without a
      // space, find gives npos, adding 1 wraps to 0 and the whole text is kept.
      check.ParseUserID(authorization.substr(authorization.find(' ') + 1));
      return 0;
    } catch (const errors::ResponseError& e) {
      return e.code();
    }
  }

  std::string admin_;
};

TEST_P(SessionsTest, PasswordDisablingClosingAndDeletionEndTheUsersTokens) {
  struct Case {
    const char* what;
    std::string method, path, body;
    bool by_the_user;
    bool ends;
  };
  const Case cases[] = {
      {"a password set by an administrator", "PATCH", "/core/user/:id",
       R"({"password":"n3w-pass","password2":"n3w-pass"})", false, true},
      {"a password written as a field", "PATCH", "/core/user/:id", R"({"password":"x1x1"})", false, true},
      {"disabling", "PATCH", "/core/user/:id", R"({"disabled":true})", false, true},
      {"closing", "PATCH", "/core/user/:id", R"({"status":"close"})", false, true},
      {"a replacement that disables", "PUT", "/core/user/:id", R"({"name":"n-:id","disabled":true})", false, true},
      {"the own password", "POST", "/core/user/changepwd", R"({"old_password":"pw-:id","new_password":"n3w"})",
       true, true},
      {"deletion", "DELETE", "/core/user/:id", "", false, true},
      {"another change", "PATCH", "/core/user/:id", R"({"email":"e@x"})", false, false},
  };
  // Another instance: its own authority over the same Redis.
  const auth::JWTAuth other(nullptr, auth_->options(), std::make_shared<auth::SessionMarks>(redis_));
  // A new id per case (u0, u1 and so on) keeps the sessions ended in one case from deciding the
  // next.
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::string id = "u" + std::to_string(n++);
    Put(id);
    // Fills in every ":id", so "/core/user/:id" becomes "/core/user/u0". The loop ends because the
    // ids put in never contain ":id" themselves.
    const auto with_id = [&](std::string text) {
      for (size_t at = text.find(":id"); at != std::string::npos; at = text.find(":id")) text.replace(at, 3, id);
      return text;
    };
    const std::string token = TokenOf(id);
    // Plants a login result, so that its absence after the call can only come from the write.
    redis_->HSet(project_ + "/login", redisdb::FieldValues{{id, "{}"}});
    // The token must work beforehand, or a refusal later would prove nothing.
    ASSERT_EQ(CheckCode(*auth_, token), 0);
    const auto r = Call(tc.method, with_id(tc.path), with_id(tc.body), tc.by_the_user ? token : admin_);
    ASSERT_EQ(r.status, 200) << r.body;
    // The second check shares only Redis and the options with the first, so it refuses the token
    // only if the write left its mark there. The casts give the braced list a single element type.
    for (const auth::Auther* check : {static_cast<const auth::Auther*>(auth_.get()), static_cast<const auth::Auther*>(&other)}) {
      EXPECT_EQ(CheckCode(*check, token), tc.ends ? 100010002 : 0);
    }
    EXPECT_EQ(redis_->HGet(project_ + "/login", id).has_value(), !tc.ends);
    EXPECT_EQ(CheckCode(*auth_, admin_), 0) << "the administrator's own token stays";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionsTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
