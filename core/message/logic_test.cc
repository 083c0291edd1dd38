// In-site messages on every engine: the per-user states, who sees what, the status
// filters, the read-marking list, the create with its repair and its refusals.
#include <gtest/gtest.h>

#include <set>

#include "core/message/logic_impl.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace message::logic {
namespace {

using ::testing_support::Doc;

db::QueryOption Option(std::string_view text) { return db::QueryOption::FromJson(json::Parse(text)); }

// Collecting into a set leaves the order of the page out of the comparison.
std::set<std::string> IdsOf(const Page& page) {
  std::set<std::string> ids;
  for (const auto& d : page.docs) ids.insert(std::string(d.at("id").as_string()));
  return ids;
}

// Each test runs against the engine the base fixture opened. When there is no client, SetUp leaves
// `messages_` null, which is why the tests return before touching it.
class MessageTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    // The administrator check is a stub that knows one name, "adm", so no role data is needed.
    auto is_admin = [](const ctx::Context&, const std::string&, const std::string& user_id) {
      return user_id == "adm";
    };
    messages_ = std::make_shared<Message>(store::NewMessage(client_), "root", is_admin);
  }

  // The id is read from the document after the call, because the create writes a generated id into
  // it.
  std::string Create(std::string_view text) {
    json::object doc = Doc(text);
    messages_->Create(c_, project_, doc);
    return std::string(doc.at("id").as_string());
  }

  // Copies just the two flags out of the read, so a comparison with {} means that neither key is
  // present. A message the user cannot see gives {} too.
  json::object Flags(const std::string& user, const std::string& id) {
    json::object doc = messages_->Get(c_, project_, user, id);
    json::object flags;
    for (const char* key : {"isRead", "isDelete"}) {
      if (doc.contains(key)) flags[key] = doc.at(key);
    }
    return flags;
  }

  // Counts the status rows of all users straight through the client, past the message logic, so
  // leftovers of a failed or removed row show up.
  int64_t StatusRows() {
    db::QueryOption q;
    return client_->Count(c_, project_, entity::MessageStatus().TableName(), std::move(q),
                          &entity::MessageStatus().Table());
  }

  std::shared_ptr<Message> messages_;
};

// The create repairs the missing tables of a new project on every engine.
TEST_P(MessageTest, PerUserStatesForTwoReceivers) {
  if (!client_) return;
  const std::string id = Create(R"({"messageType":"通知","data":{"t":"x"},"user":[{"id":"a"},{"id":"b"}]})");
  // The document names no id, so a generated object id of 24 characters is expected.
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(Flags("a", id), json::object()) << "unread: no flag set";

  messages_->Read(c_, project_, "a", id);
  EXPECT_EQ(Flags("a", id), Doc(R"({"isRead":true})"));
  messages_->Delete(c_, project_, "a", id);
  EXPECT_EQ(Flags("a", id), Doc(R"({"isRead":true,"isDelete":true})")) << "deleting keeps the read flag";
  // The row is still there but marked, so the filter for false misses it and the filter for true
  // finds it.
  EXPECT_TRUE(messages_->Query(c_, project_, "a", Option(R"({"filter":{"isDelete":false}})")).docs.empty());
  EXPECT_EQ(IdsOf(messages_->Query(c_, project_, "a", Option(R"({"filter":{"isDelete":true}})"))),
            std::set<std::string>{id});

  messages_->Restore(c_, project_, "a", id);
  EXPECT_EQ(Flags("a", id), Doc(R"({"isRead":true})"));
  messages_->Delete(c_, project_, "a", id);
  // The restore above cleared the mark, so the two steps start over: the delete before this one
  // marks the row and this one removes it.
  messages_->Delete(c_, project_, "a", id);
  EXPECT_EQ(messages_->Get(c_, project_, "a", id), json::object()) << "removed: no longer his";
  messages_->Restore(c_, project_, "a", id);
  messages_->Read(c_, project_, "a", id);
  EXPECT_TRUE(messages_->Query(c_, project_, "a", {}).docs.empty()) << "nothing brings a removed row back";

  EXPECT_EQ(IdsOf(messages_->Query(c_, project_, "b", {})), std::set<std::string>{id});
  EXPECT_EQ(Flags("b", id), json::object()) << "the other receiver keeps his own state";
  // Two rows were created, the one of "a" was removed and the one of "b" remains.
  EXPECT_EQ(StatusRows(), 1);
}

TEST_P(MessageTest, WhoSeesWhichMessages) {
  if (!client_) return;
  const std::string to_u1 = Create(R"({"user":[{"id":"u1"}]})");
  const std::string to_u2 = Create(R"({"user":[{"id":"u2"}]})");
  // Receivers are taken from "user" alone, so this message has no status row and only "root" and
  // "adm" list it.
  const std::string to_none = Create(R"({"userIds":["u1"]})");
  const std::set<std::string> all{to_u1, to_u2, to_none};
  struct Case {
    std::string user;
    std::set<std::string> listed;
  };
  const Case cases[] = {
      {"root", all}, {"adm", all}, {"u1", {to_u1}}, {"u3", {}}, {"", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("user " + k.user);
    EXPECT_EQ(IdsOf(messages_->Query(c_, project_, k.user, {})), k.listed);
    // The single read must agree with the list. For "u1" the list lacks `to_u2`, so the count is 0
    // and the read must be empty; for "adm" it is 1 and the read must return the message.
    EXPECT_EQ(messages_->Get(c_, project_, k.user, to_u2).empty(), !k.listed.count(to_u2));
  }
  // A plain id condition of the caller stays required beside the restriction.
  EXPECT_TRUE(messages_->Query(c_, project_, "u1", Option(R"({"filter":{"id":")" + to_u2 + R"("}})")).docs.empty());
  // The status filters read the caller's own rows, the root user's as well.
  EXPECT_TRUE(messages_->Query(c_, project_, "root", Option(R"({"filter":{"isDelete":false}})")).docs.empty());
  // A flag filter that is no boolean stays in the filter, where "message" has no such column.
  EXPECT_THROW(messages_->Query(c_, project_, "u1", Option(R"({"filter":{"isRead":"no"}})")), errors::ResponseError);
}

TEST_P(MessageTest, ListsCarryIdsAndCountsAsAsked) {
  if (!client_) return;
  Create(R"({"messageType":"通知","optType":"add","data":{"k":1},"user":[{"id":"u1"}]})");
  Page bare = messages_->Query(c_, project_, "u1", {});
  ASSERT_EQ(bare.docs.size(), 1u);
  // Without a projection the document holds its "id" and nothing else.
  EXPECT_EQ(bare.docs[0].size(), 1u) << json::Marshal(bare.docs[0]);
  // The total is 0 unless the option asks for it with "withCount".
  EXPECT_EQ(bare.count, 0);
  Page projected = messages_->Query(c_, project_, "u1", Option(R"({"project":{"data":1,"messageType":1},"withCount":true})"));
  EXPECT_EQ(projected.count, 1);
  // "optType" is stored but was not asked for, so it is absent, while "id" comes back although the
  // projection does not name it.
  EXPECT_EQ(projected.docs[0], Doc(R"({"id":")" + std::string(bare.docs[0].at("id").as_string()) +
                                   R"(","messageType":"通知","data":{"k":1}})"));
}

TEST_P(MessageTest, TheReadQueryMarksItsPageOnly) {
  if (!client_) return;
  for (int i = 0; i < 3; ++i) Create(R"({"user":[{"id":"u1"}]})");
  Page page = messages_->ReadQuery(c_, project_, "u1", Option(R"({"filter":{"isRead":false},"limit":2,"withCount":true})"));
  // The total covers all three unread messages although the page holds two, and it is not lowered
  // by the marking.
  EXPECT_EQ(page.count, 3);
  ASSERT_EQ(page.docs.size(), 2u);
  for (const auto& d : page.docs) EXPECT_FALSE(d.contains("isRead")) << "the marking list carries no flags";
  // Of three messages the two on the page are now read, which leaves one unread.
  EXPECT_EQ(messages_->Query(c_, project_, "u1", Option(R"({"filter":{"isRead":true}})")).docs.size(), 2u);
  EXPECT_EQ(messages_->Query(c_, project_, "u1", Option(R"({"filter":{"isRead":false}})")).docs.size(), 1u);
}

TEST_P(MessageTest, ARefusedCreateStoresNothing) {
  if (!client_) return;
  Create(R"({"user":[{"id":"u0"}]})");  // the tables exist: the refusal is the receiver's
  try {
    // The first receiver is valid and the second is not, so the refusal comes when the write has
    // already begun.
    Create(R"({"id":"m1","user":[{"id":"u1"},{"id":""}]})");
    FAIL() << "a receiver without id is refused";
  } catch (const errors::ResponseError& e) {
    // The outer code is that of the failed write; the reason, the blank user id, is found in the
    // text of the wrapped error.
    EXPECT_EQ(e.code(), 120020016);
    EXPECT_NE(errors::Text(std::current_exception()).find("用户id为空"), std::string::npos)
        << errors::Text(std::current_exception());
  }
  EXPECT_EQ(messages_->Get(c_, project_, "root", "m1"), json::object());
  // The one row left belongs to "u0" from the first create; "u1" got none.
  EXPECT_EQ(StatusRows(), 1);
  // A user named twice breaks the unique pair: nothing stored either.
  EXPECT_THROW(Create(R"({"id":"m2","user":[{"id":"u1"},{"id":"u1"}]})"), errors::ResponseError);
  // The message row goes in before the status rows, so its absence shows that the whole
  // transaction was rolled back.
  EXPECT_EQ(messages_->Get(c_, project_, "root", "m2"), json::object());
}

TEST_P(MessageTest, ChangesOfTheMessageRow) {
  if (!client_) return;
  // No receiver is named, so the reads below go through "root", who needs no status row.
  const std::string id = Create(R"({"messageType":"通知","optType":"add","data":{"a":1},"createTime":"2024-03-01 08:00:00"})");
  const json::object before = messages_->Get(c_, project_, "root", id);

  messages_->Update(c_, project_, id, Doc(R"({"data":{"b":2}})"));
  json::object changed = messages_->Get(c_, project_, "root", id);
  EXPECT_EQ(changed.at("data"), json::Parse(R"({"b":2})")) << "the content is replaced whole";
  EXPECT_EQ(changed.at("optType"), "add");

  messages_->Replace(c_, project_, id, Doc(R"({"messageType":"告警","createTime":"2030-01-01 00:00:00"})"));
  json::object replaced = messages_->Get(c_, project_, "root", id);
  // The expected value is the one read back before the change, so the 2030 time in the new
  // document must have been ignored.
  EXPECT_EQ(replaced.at("createTime"), before.at("createTime")) << "the stored creation time stays";
  // Replace writes every column, and those the document lacks read back as absent keys.
  EXPECT_FALSE(replaced.contains("optType"));
  EXPECT_FALSE(replaced.contains("data"));

  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto refused : {+[](Message& m, const ctx::Context& c, const std::string& p) { m.Replace(c, p, "none", {}); },
                       +[](Message& m, const ctx::Context& c, const std::string& p) { m.Delete(c, p, "u1", "none"); }}) {
    try {
      refused(*messages_, c_, project_);
      ADD_FAILURE() << "an unknown id is not found";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 100030002);
    }
  }
  // Unlike Replace and Delete, Update of an unknown id must not throw.
  messages_->Update(c_, project_, "none", Doc(R"({"optType":"x"})"));
  EXPECT_EQ(messages_->Get(c_, project_, "root", "none"), json::object()) << "a PATCH of an unknown id stores nothing";
}

// A user with many status rows still lists a page: the restriction stays within the
// engines' limits on bound parameters.
TEST_P(MessageTest, AUserWithFortyThousandStatusRowsListsAPage) {
  if (!client_) return;
  // These 25 messages are the only ones that exist for "busy"; the rows saved below point at ids
  // without a message.
  for (int i = 0; i < 25; ++i) Create(R"({"user":[{"id":"busy"}]})");
  const auto& kind = entity::MessageStatus();
  // Eight chunks of 5000 make the 40000 rows, which keeps each save to a moderate size.
  for (int chunk = 0; chunk < 8; ++chunk) {
    std::vector<db::Record> rows;
    for (int i = 0; i < 5000; ++i) {
      entity::Row r;
      // The running number goes from 0 to 39999 (7 * 5000 + 4999), so no pair of message and user
      // repeats.
      r.Set("messageId", "gone-" + std::to_string(chunk * 5000 + i));
      r.Set("userId", "busy");
      r.Set("isRead", false);
      r.Set("isDelete", false);
      rows.push_back({std::move(r), &kind.Table()});
    }
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  Page page = messages_->Query(c_, project_, "busy", Option(R"({"limit":20,"withCount":true})"));
  // The total counts messages, not status rows, so the 40000 rows without a message add nothing;
  // the limit then cuts the page to 20.
  EXPECT_EQ(page.count, 25);
  EXPECT_EQ(page.docs.size(), 20u);
}

// The parameterized tests above run only for the engines instantiated here.
DB_INSTANTIATE_ON_EVERY_ENGINE(MessageTest);

}  // namespace
}  // namespace message::logic
