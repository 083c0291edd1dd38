// What a record write sends after its answer, through the served routes on every engine
// with the real broker: the messages of one record keep the order of its writes under
// writers racing each other, and a caller gone before its answer still has them sent.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/testing/record_write_front_test_support.h"
#include "lib/http/session_exchange.h"
#include "lib/testing/at_once.h"

namespace record::write {
namespace {

using testing::Doc;

constexpr const char* kNotes = R"({"id":"notes","title":"Notes","schema":{"properties":{
    "name":{"type":"string"}}}})";

class AfterAnswerFrontTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveUser(kRoot);
    SaveModel(Doc(kNotes));
  }

  http_test::Reply Patch(const std::string& id, const std::string& name) {
    return Call("PATCH", "/core/t/notes/d/" + id, R"({"name":")" + name + "\"}");
  }

  // The record's messages of the kinds a write sends after its answer, in arrival order.
  std::vector<mq::testing::Received> MessagesOf(const std::string& id) {
    std::vector<mq::testing::Received> out;
    for (auto& m : broker_.Take()) {
      if (m.topic.find("/" + id) == std::string::npos && m.payload.find('"' + id + '"') == std::string::npos) continue;
      const std::string kind = m.topic.substr(0, m.topic.find('/'));
      if (kind == "tabledata" || kind == "data" || kind == "logHandle") out.push_back(std::move(m));
    }
    return out;
  }

  // In process the log entry rides the record's transaction and its "logHandle" follows
  // the answer with the rest; on a server it is stored, and announced, before the answer.
  bool LogHandleAfterAnswer() const { return GetParam() == db::testing::EngineKind::kSQLite; }
};

// Two writers change one record at once, round after round: each write's messages come
// as one run in the order of a single write ("logHandle", "tabledata", the custom change
// "data"), the runs never interleave, and the last run is the record as stored.
TEST_P(AfterAnswerFrontTest, OneRecordsMessagesKeepItsWritesOrder) {
  const std::string id = Post("notes", R"({"id":"n1","name":"start"})");
  ASSERT_EQ(id, "n1");
  broker_.Take();
  flows_->Take(2);
  std::vector<std::string> run = {"tabledata", "data"};
  if (LogHandleAfterAnswer()) run.insert(run.begin(), "logHandle");

  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const auto replies = testing_support::AtOnce<http_test::Reply>(2, [&](size_t i) {
      return Patch(id, "w" + std::to_string(i) + "-" + std::to_string(round));
    });
    for (const auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
  }
  const std::vector<mq::testing::Received> messages = MessagesOf(id);
  std::vector<std::string> kinds;
  for (const auto& m : messages) {
    const std::string kind = m.topic.substr(0, m.topic.find('/'));
    if (kind == "logHandle" && !LogHandleAfterAnswer()) continue;
    kinds.push_back(kind);
  }
  ASSERT_EQ(kinds.size(), run.size() * 2 * kRounds) << ::testing::PrintToString(kinds);
  std::string last;
  for (size_t at = 0; at < kinds.size(); at += run.size()) {
    const std::vector<std::string> got(kinds.begin() + at, kinds.begin() + at + run.size());
    ASSERT_EQ(got, run) << "run at " << at << ": " << ::testing::PrintToString(kinds);
  }
  // The value each "tabledata" carries, in order: the last is the one stored.
  for (const auto& m : messages) {
    if (m.topic.rfind("tabledata/", 0) != 0) continue;
    const json::value doc = json::Parse(m.payload);
    last = std::string(doc.as_object().at("name").as_string());
  }
  EXPECT_EQ(last, std::string(Stored("notes", id).at("name").as_string()));
  flows_->Take(2 * 2 * kRounds);
}

// A client that sends its write and resets the connection without reading the answer: the
// record's messages and flows are sent all the same.
TEST_P(AfterAnswerFrontTest, ACallerGoneBeforeItsAnswerStillHasTheMessagesSent) {
  const std::string id = Post("notes", R"({"id":"n2","name":"start"})");
  ASSERT_EQ(id, "n2");
  broker_.Take();
  flows_->Take(2);

  const std::string body = R"({"name":"gone"})";
  const std::string request = "PATCH /core/t/notes/d/" + id + " HTTP/1.1\r\nHost: core\r\n" +
                              "x-request-project: " + project_ + "\r\nContent-Type: application/json\r\n" +
                              "Authorization: Bearer " + TokenOf(kRoot) + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = http::DialLoopback(http_->port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Once the write is stored (the request was read), the client resets the connection
  // unread: the answer's write fails unless it went out first.
  const bool stored = mq::testing::Eventually([&] {
    const json::object doc = Stored("notes", id);
    return doc.contains("name") && doc.at("name") == "gone";
  });
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  ASSERT_TRUE(stored);
  std::vector<std::string> kinds;
  for (const auto& m : MessagesOf(id)) kinds.push_back(m.topic.substr(0, m.topic.find('/')));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tabledata"), 1) << ::testing::PrintToString(kinds);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "data"), 1) << ::testing::PrintToString(kinds);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), 1) << ::testing::PrintToString(kinds);
  const auto starts = flows_->Take(2);
  EXPECT_EQ(starts.size(), 2u);
}

// A batch create's messages follow its answer in each record's own turn: a change of each
// record sent as soon as the batch is answered has its messages after the batch's.
TEST_P(AfterAnswerFrontTest, ABatchsMessagesComeBeforeTheNextWriteOfEachRecord) {
  const std::vector<std::string> ids = {"b1", "b2", "b3"};
  const auto created = Call("POST", "/core/t/notes/d/many",
                            R"([{"id":"b1","name":"new"},{"id":"b2","name":"new"},{"id":"b3","name":"new"}])");
  ASSERT_EQ(created.status, 200) << created.body;
  const auto changes = testing_support::AtOnce<http_test::Reply>(ids.size(), [&](size_t i) {
    return Patch(ids[i], "changed");
  });
  for (const auto& r : changes) ASSERT_EQ(r.status, 200) << r.body;
  const std::vector<mq::testing::Received> messages = broker_.Take();
  for (const auto& id : ids) {
    std::vector<std::string> kinds;
    std::string last;
    int announced = 0;
    for (const auto& m : messages) {
      if (!m.topic.ends_with("/" + id) && m.payload.find('"' + id + '"') == std::string::npos) continue;
      const std::string kind = m.topic.substr(0, m.topic.find('/'));
      if (kind == "logHandle") {
        ++announced;
      } else if (kind == "tabledata" || kind == "data") {
        kinds.push_back(kind);
      }
      if (kind == "tabledata") last = std::string(json::Parse(m.payload).as_object().at("name").as_string());
    }
    // The batch's "tabledata", then the change's run.
    EXPECT_EQ(kinds, (std::vector<std::string>{"tabledata", "tabledata", "data"})) << id;
    EXPECT_EQ(last, "changed") << id;
    EXPECT_EQ(announced, 2) << id;
  }
  flows_->Take(2 * 2 * ids.size());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AfterAnswerFrontTest);

}  // namespace
}  // namespace record::write
