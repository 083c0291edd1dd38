/*
 * Checks how warnings and messages convert between documents and rows, where some members are
 * stored, some are only carried beside the row and some are dropped. Warning types make a round
 * trip through their text column, and related data is added to a row by hand because ToEntity does
 * not supply it. The message case ends with the link rows that hold each user's read state.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class WarningMessageTest : public kind_test::KindTest {};

TEST_F(WarningMessageTest, WarningTypeTextOrList) {
  struct Case {
    const char* doc;
    const char* stored;
    const char* read;  // JSON of "type" read back
  };
  // The third column shows what survives the round trip: texts and lists return as they were, but
  // an object returns as a string of its JSON.
  const Case cases[] = {
      {R"({"type":"high alarm"})", "high alarm", R"("high alarm")"},
      {R"({"type":""})", "", R"("")"},
      {R"({"type":["a","b"]})", R"(["a","b"])", R"(["a","b"])"},
      {R"({"type":{"k":1}})", R"({"k":1})", R"("{\"k\":1}")"},
  };
  for (const auto& c : cases) {
    Row row = WarningSchema().ToEntity(Doc(c.doc));
    // Comparing with a Value, not with Text, makes sure that an empty type is stored as an empty
    // text and not as null.
    EXPECT_EQ(row.Get("type"), Value(std::string(c.stored))) << c.doc;
    EXPECT_EQ(json::serialize(WarningSchema().FromEntity(row).at("type")), c.read) << c.doc;
  }
  Row bad = WarningSchema().NewRow();
  bad.Set("type", std::string("[1,2"));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { WarningSchema().FromEntity(bad); }), "解序列化报警类型失败:"));
  // This text parses, but its entries are numbers and not texts, so it fails with the same label.
  bad.Set("type", std::string("[1,2]"));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { WarningSchema().FromEntity(bad); }), "解序列化报警类型失败:"));
}

TEST_F(WarningMessageTest, WarningCarriedRows) {
  Row row = WarningSchema().ToEntity(Doc(R"({"time":"2024-05-01","tableData":{"id":3},"table":{"id":"t"}})"));
  // The caller's time is not stored, and tableData is reduced to its id, with the number 3 turned
  // into text.
  EXPECT_TRUE(row.IsNull("time"));
  EXPECT_EQ(row.Text("tableData"), "3");
  row.carried["departmentIds"] = json::array{"d"};
  row.Set("confirmUser", std::string("u1"));
  json::object doc = WarningSchema().FromEntity(row);
  // Bare ids do not surface: without department rows, a user row or carried table data, all three
  // members stay out.
  EXPECT_FALSE(doc.contains("departmentIds"));
  EXPECT_FALSE(doc.contains("confirmUser"));
  EXPECT_FALSE(doc.contains("tableData"));
  row.carried["tableData"] = R"({"id":"3","name":"泵"})";
  EXPECT_EQ(WarningSchema().FromEntity(row).at("tableData").at("name").as_string(), "泵");
  // Carried table data is decoded only on reading, so malformed text is reported by FromEntity
  // under the field's name.
  row.carried["tableData"] = "[";
  EXPECT_TRUE(StartsWith(ErrorOf([&] { WarningSchema().FromEntity(row); }), "warning field tableData err, "));
  EXPECT_TRUE(StartsWith(ErrorOf([] { WarningSchema().ToEntity(Doc(R"({"confirmTime":"x"})")); }),
                         "warningSchema field confirmTime err, "));
  const Index* idx = WarningSchema().Table().FindIndex("idx_status_processed_time");
  ASSERT_NE(idx, nullptr);
  // Position 2 is the "-time" entry of the index declaration.
  EXPECT_TRUE(idx->columns.at(2).descending);
  EXPECT_TRUE(WarningSchema().Table().FindColumn("table")->not_null);
}

TEST_F(WarningMessageTest, MessagesAndReadState) {
  Row row = MessageSchema().ToEntity(Doc(R"({"id":"m","isRead":true,"userIds":["u"],"data":{"t":1}})"));
  EXPECT_EQ(row.carried.at("isRead"), json::value(true));
  EXPECT_FALSE(row.values.contains("isRead"));
  EXPECT_FALSE(row.carried.contains("userIds"));
  EXPECT_EQ(MessageSchema().FromEntity(row).at("isRead"), json::value(true));

  // Even when carried by hand, the ids stay hidden because the row has no related users.
  row.carried["userIds"] = json::array{"u"};
  EXPECT_FALSE(MessageSchema().FromEntity(row).contains("userIds"));
  // A createTime with its offset written as +0800 is refused.
  EXPECT_FALSE(ErrorOf([] { MessageSchema().ToEntity(Doc(R"({"createTime":"2024-05-01T08:00:00+0800"})")); }).empty());
  EXPECT_EQ(ErrorOf([] { MessageSchema().FromEntity(nullptr); }), "message is nil");

  Row state = MessageStatus().NewRow();
  state.Set("id", uint64_t{3});
  state.Set("messageId", std::string("m"));
  EXPECT_EQ(json::serialize(MessageStatus().RowJson(state)), R"({"PID":3,"messageId":"m"})");
  EXPECT_NE(MessageStatus().Table().FindIndex("ix_message_user"), nullptr);
}

}  // namespace
}  // namespace entity
