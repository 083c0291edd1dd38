// The change logs of users and their "logHandle" messages, read by a subscriber of a real
// MQTT broker: one message per log row, with its type, action and matching-key old data,
// and no password or history text anywhere.
#include <gtest/gtest.h>

#include "core/oplog/face/writer.h"
#include "lib/mq/factory.h"
#include "core/oplog/logic.h"
#include "core/user/handler_test_support.h"
#include "lib/mq/test_support.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

class LogHandleTest : public UserRoutesTest {
 protected:
  // Gives the logic a real log writer on the test database and broker; with no writer in d.log,
  // ChangeLog would return early and no message would come.
  void Extend(logic::Deps& d) override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_ = mq::testing::NewTestMQTTClient(address, "core-user-test");
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), broker_);
  }
  // broker_ is still null when Extend never got as far as connecting; otherwise it is closed
  // before the base fixture is torn down.
  void TearDown() override {
    if (broker_) broker_->Close();
    UserRoutesTest::TearDown();
  }
  std::shared_ptr<mq::MQ> broker_;
};

TEST_P(LogHandleTest, EveryChangeLogIsAnnouncedWithoutSecrets) {
  mq::testing::Inbox inbox;
  broker_->Consume(ctx::Background(), {"logHandle", project_, "#"}, -1, inbox.handler());
  // The subscription may not be active yet when Consume returns, so probes are published until one
  // arrives; the calls below start after that.
  ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe", inbox));
  // The number of probes varies, so the wait below counts from here: with 2 probes it waits for 6
  // messages.
  const size_t probes = inbox.messages().size();

  const std::string admin = RegisterAdmin();
  SetUserExpand(R"({"noRepeatPwd":true})");
  ASSERT_EQ(Call("POST", "/core/user", R"({"id":"bob","name":"bob","password":"first-pw","email":"a@x"})", admin)
                .status,
            200);
  // Email and password changed together are expected as "edit"; the next call, with password and
  // password2, as "pwd".
  ASSERT_EQ(Call("PATCH", "/core/user/bob", R"({"email":"b@x","password":"second-pw"})", admin).status, 200);
  ASSERT_EQ(Call("PATCH", "/core/user/bob", R"({"password":"third-pw","password2":"third-pw"})", admin).status, 200);
  ASSERT_EQ(Call("DELETE", "/core/user/bob", "", admin).status, 200);
  ASSERT_TRUE(inbox.WaitFor(probes + 4)) << inbox.messages().size();

  std::vector<std::string> actions;
  for (const auto& m : inbox.messages()) {
    if (m.payload == "probe") continue;
    SCOPED_TRACE(m.payload);
    const json::object body = Doc(m.payload);
    EXPECT_EQ(body.at("logHandleType"), "user");
    // A message with no action becomes "-", so it shows up in the final list comparison instead of
    // throwing here.
    const std::string action = body.contains("logHandleAction") ? std::string(body.at("logHandleAction").as_string())
                                                                 : std::string("-");
    actions.push_back(action);
    EXPECT_EQ(m.parts.back(), std::string(body.at("id").as_string())) << "the topic names the log row";
    if (action == "edit") {
      // The email bob was created with, which shows that the old data dates from before the
      // update.
      EXPECT_EQ(body.at("oldData").at("email"), "a@x");
      for (const auto& [key, value] : body.at("oldData").as_object()) {
        EXPECT_TRUE(body.at("data").as_object().contains(key)) << key << ": only keys the new data has";
      }
    }
    // "argon2" would reveal a stored hash and "oldPwdList" the password history; field names are
    // searched for as well as values.
    for (const char* secret : {"first-pw", "second-pw", "third-pw", "argon2", "oldPwdList", "password"}) {
      EXPECT_EQ(m.payload.find(secret), std::string::npos) << secret;
    }
  }
  // Order and number count too, so an extra message, such as one for a login, fails here.
  EXPECT_EQ(actions, (std::vector<std::string>{"add", "edit", "pwd", "delete"}));
  // The rows themselves carry no secret either.
  db::QueryOption q;
  db::Holder rows{{}, &entity::LogSchema().Table()};
  client_->FindFilter(c_, project_, "log", std::move(q), &rows);
  for (const auto& row : rows.rows) {
    const std::string text = json::Marshal(entity::LogSchema().FromEntity(row));
    for (const char* secret : {"first-pw", "second-pw", "third-pw", "argon2", "oldPwdList"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LogHandleTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
