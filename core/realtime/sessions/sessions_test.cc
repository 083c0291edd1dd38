// What each session type forwards of its registry's values, by the caller's permissions
// and the subscription's filters; the frames it would send are recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/realtime/hub/event.h"
#include "core/realtime/logic.h"
#include "core/realtime/sessions/session.h"
#include "lib/http/request.h"

namespace realtime::sessions {
namespace {

// Stands in for a websocket: it keeps each frame's text in the order sent and reports it as taken.
// It stays open throughout, so a missing frame comes from the session's own decision and not from
// the channel.
class RecordingChannel : public http::PushChannel {
 public:
  bool Send(Text text) override {
    sent.push_back(*text);
    return true;
  }
  void Close(uint16_t, std::string_view) override {}
  void SetQueueLimit(size_t) override {}
  void OnMessage(std::function<void(std::string_view)>) override {}
  void OnClose(std::function<void()>) override {}
  const http::Request& request() const override { return request_; }
  bool closed() const override { return false; }
  std::vector<std::string> sent;

 private:
  http::Request request_;
};

class Tags : public TagDefinitions {
 public:
  // Answers by the tag alone, with one case for each kind of definition: "t2" has two decimals,
  // and "bad" has a "fixed" that is no number.
  cache::Document Find(const ctx::Context&, std::string_view, std::string_view, const json::value&,
                       std::string_view tag) override {
    if (tag == "t2") return std::make_shared<const json::object>(json::object{{"fixed", 2}});
    if (tag == "bad") return std::make_shared<const json::object>(json::object{{"fixed", "x"}});
    // A definition without "fixed": the rounding test expects three decimals for it, 2.718281
    // becoming 2.718.
    if (tag == "t3") return std::make_shared<const json::object>();
    // Every other tag throws; the rounding test expects such a value to be forwarded as it came.
    throw std::runtime_error("未找到tag");
  }
};

// Gives a caller in project "P" with user id "u1", which the message test relies on. The
// permissions are written as JSON text, so a row of a case table can hold them; "[]" lists no
// table.
Caller CallerWith(bool admin, const std::string& permissions) {
  Caller c;
  c.project = "P";
  c.request_id = "req";
  c.user_id = "u1";
  c.admin = admin;
  c.permissions = permission::logic::NodeFilterFromJson(json::Parse(permissions));
  return c;
}

// The number of values of `events` the session made of `type` and `document` forwards.
size_t Forwarded(std::string_view type, const std::string& document, const Caller& caller,
                 const std::vector<json::object>& events, std::vector<std::string>* frames = nullptr) {
  // A new channel for each call, so frames of one case are not counted in the next.
  auto ch = std::make_shared<RecordingChannel>();
  Made made = MakeSession(type, document, caller, ch, {std::make_shared<Tags>()});
  // A fatal ASSERT needs a function that returns void, so this one only records the failure, and
  // the next line keeps the null session from being used.
  EXPECT_TRUE(made.session) << made.error_message;
  if (!made.session) return 0;
  // The frames are counted right after this loop, so the helper relies on sessions sending within
  // Offer.
  for (const auto& e : events) made.session->Offer(std::make_shared<const hub::Event>(e, type == "data"));
  if (frames) *frames = ch->sent;
  return ch->sent.size();
}

json::object Doc(const std::string& text) { return json::Parse(text).as_object(); }

// Offers one event to one session for each row and compares the number of frames. The same events
// serve several rows, so the result changes only with the type, the document and the caller.
TEST(Sessions, RecordPermissionTable) {
  const std::string all = R"([{"tableId":"m1","all":true}])";
  const std::string listed = R"([{"tableId":"m1","data":["1","r2"]}])";
  // The number 1, where the events carry the text "1": the rows with this list expect 0, as SameId
  // keeps the two apart.
  const std::string numbered = R"([{"tableId":"m1","data":[1]}])";
  const auto change = Doc(R"({"tableId":"m1","uid":"1"})");
  const auto log = Doc(R"({"message":"m","id":"1","tableId":"m1","time":"","level":"error"})");
  const auto data = Doc(R"({"tableId":"m1","tableDataId":"1","fields":{"t":1},"id":"1","time":3,"onlineType":""})");
  const auto alarm = Doc(R"({"tableId":"m1","uid":"1","level":"high","type":"t"})");
  struct Case {
    std::string type, document;
    bool admin;
    std::string permissions;
    json::object event;
    size_t forwarded;
  };
  // An administrator passes with an empty permission list, while another caller needs the table in
  // full or the record in its list. A subscription to a whole table is still checked against the
  // listed records. In "data", the subscription's own id must match too, so the number 1 gets
  // nothing of record "1". In the last row the alarm of record "1" is expected although the
  // document selects record "9".
  const std::vector<Case> cases = {
      {"tabledata", R"([{"tableId":"m1","id":"1"}])", true, "[]", change, 1},
      {"tabledata", R"([{"tableId":"m1","id":"1"}])", false, all, change, 1},
      {"tabledata", R"([{"tableId":"m1","id":"1"}])", false, listed, change, 1},
      {"tabledata", R"([{"tableId":"m1","id":"1"}])", false, numbered, change, 0},
      {"tabledata", R"([{"tableId":"m1","all":true}])", false, listed, change, 1},
      {"tabledata", R"([{"tableId":"m1","id":"1"}])", false, "[]", change, 0},
      {"logs", R"({"tableId":"m1","id":"1","level":["error"]})", true, "[]", log, 1},
      {"logs", R"({"tableId":"m1","level":["error"]})", false, all, log, 1},
      {"logs", R"({"tableId":"m1","id":"1","level":["error"]})", false, listed, log, 1},
      {"logs", R"({"tableId":"m1","id":"1","level":["error"]})", false, numbered, log, 0},
      {"logs", R"({"tableId":"m1","id":"1","level":["info"]})", true, "[]", log, 0},
      {"data", R"([{"tableId":"m1","id":"1","allTag":true}])", true, "[]", data, 1},
      {"data", R"([{"tableId":"m1","id":"1","tagId":"t"}])", false, all, data, 1},
      {"data", R"([{"tableId":"m1","id":"1","tagId":"t"}])", false, listed, data, 1},
      {"data", R"([{"tableId":"m1","id":1,"tagId":"t"}])", false, listed, data, 0},
      {"data", R"([{"tableId":"m1","id":"1","tagId":"other"}])", true, "[]", data, 0},
      {"warning", "{}", true, "[]", alarm, 1},
      {"warning", "{}", false, "[]", alarm, 0},
      {"warning", "{}", false, listed, alarm, 1},
      {"warning", R"({"tableSetting":[{"id":"m1"}]})", false, R"([{"tableId":"m1","data":["2"]}])", alarm, 0},
      {"warning", R"({"tableDataSetting":[{"table":{"id":"m1"},"selectRecord":[{"id":"9"}]}]})", false, listed, alarm, 1},
  };
  for (const Case& k : cases) {
    // All rows share one assertion, so a failure needs this trace to tell which row it was.
    SCOPED_TRACE(k.type + " " + k.document + " " + k.permissions);
    EXPECT_EQ(Forwarded(k.type, k.document, CallerWith(k.admin, k.permissions), {k.event}), k.forwarded);
  }
}

// The caller is an administrator, so a 0 here comes from the document's filter or from the alarm
// itself, not from permissions.
TEST(Sessions, WarningFilters) {
  const auto admin = CallerWith(true, "[]");
  // `extra` goes in just before the closing brace, so it has to begin with a comma or be empty.
  const auto alarm = [](const std::string& extra) {
    return Doc(R"({"tableId":"m1","uid":"1","level":"high","type":["t1","t2"])" + extra + "}");
  };
  struct Case {
    std::string document;
    json::object event;
    size_t forwarded;
  };
  // One common type is enough: the alarm has "t1" and "t2", so the filter "t2" passes and "t9"
  // does not. An empty "recoveryTime" counts as not recovered, and 5 as recovered. The filter's
  // "org" is matched against "dept_org", which may be a list or a single object; an alarm without
  // departments fails a department filter.
  const std::vector<Case> cases = {
      {R"({"level":["high"]})", alarm(""), 1},
      {R"({"level":["low"]})", alarm(""), 0},
      {R"({"type":["t2"]})", alarm(""), 1},
      {R"({"type":["t9"]})", alarm(""), 0},
      {"{}", Doc(R"({"tableId":"m1","uid":"1","level":"high"})"), 0},  // no type: never forwarded
      {R"({"recoveryStatus":"recovery"})", alarm(R"(,"recoveryTime":5)"), 1},
      {R"({"recoveryStatus":"recovery"})", alarm(""), 0},
      {R"({"recoveryStatus":"noRecovery"})", alarm(R"(,"recoveryTime":"")"), 1},
      {R"({"departmentFilter":{"org":["d1"]}})", alarm(R"(,"_department":{"dept_org":[{"id":"d1"}]})"), 1},
      {R"({"departmentFilter":{"org":["d1"]}})", alarm(R"(,"_department":{"dept_org":{"id":"d2"}})"), 0},
      {R"({"departmentFilter":{"org":["d1"]}})", alarm(""), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.document + " " + json::Marshal(k.event));
    EXPECT_EQ(Forwarded("warning", k.document, admin, {k.event}), k.forwarded);
  }
}

TEST(Sessions, DataCutsRoundsAndFillsTheTime) {
  std::vector<std::string> frames;
  const auto msg = Doc(
      R"({"tableId":"m1","tableDataId":"r1","fields":{"t2":3.14159,"t3":2.718281,"bad":1.5,"none":2.5,"b":false,"x":1},"id":"r1","time":0,"onlineType":""})");
  // Both items match the same record, and the second names a tag the first already covers; the
  // event must still give a single frame.
  Forwarded("data", R"([{"tableId":"m1","id":"r1","allTag":true},{"tableId":"m1","id":"r1","tagId":"x"}])",
            CallerWith(true, "[]"), {msg}, &frames);
  // Fatal, because frames[0] is read next.
  ASSERT_EQ(frames.size(), 1u);
  // The fields are compared apart from the rest, since the frame's time differs from run to run.
  // The false of "b" is expected as 0.
  const json::value doc = json::Parse(frames[0]);
  // "bad" has no number of decimals: left out; "none" has no definition: unchanged.
  EXPECT_EQ(json::Marshal(doc.at("data").at("fields")), R"({"b":0,"none":2.5,"t2":3.14,"t3":2.718,"x":1})");
  // The event came with time 0. The bound is a moment in 2023 in milliseconds, so a current clock
  // passes it, while 0 or a time in seconds fails.
  EXPECT_GT(doc.at("data").at("time").as_int64(), int64_t{1'700'000'000'000});
}

// The caller is no administrator and has no permissions, so these two types are shown to forward
// without them. A "null" document makes a valid session that forwards nothing.
TEST(Sessions, MessagesAndProgress) {
  const auto caller = CallerWith(false, "[]");
  const auto message = Doc(R"({"messageType":"t","user":[{"id":"u1","name":"n"}]})");
  EXPECT_EQ(Forwarded("message", R"({"type":["t"]})", caller, {message}), 1u);
  EXPECT_EQ(Forwarded("message", R"({"all":true})", caller, {message}), 1u);
  EXPECT_EQ(Forwarded("message", "null", caller, {message}), 0u);
  // "all" covers the message types, not the recipients: the message names "u2", and the caller is
  // "u1".
  EXPECT_EQ(Forwarded("message", R"({"all":true})", caller, {Doc(R"({"messageType":"t","user":[{"id":"u2"}]})")}), 0u);
  const auto progress = Doc(R"({"projectid":"P","requestid":"q","progress":1.5})");
  // The request id is matched with the one in the document; the caller's own is "req".
  EXPECT_EQ(Forwarded("historycomputed", R"([{"projectid":"P","requestid":"q"}])", caller, {progress}), 1u);
  EXPECT_EQ(Forwarded("historycomputed", "null", caller, {progress}), 0u);
}

}  // namespace
}  // namespace realtime::sessions
