// The steps of a record write that need no storage: serial numbers from their rules, and
// the parent links a document names.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/record/write/flows/flows.h"
#include "core/record/write/row/parents.h"
#include "core/record/write/row/serial_numbers.h"
#include "core/record/write/store/store_test_support.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/servers.h"
#include "lib/util/time_value.h"

namespace record::write {
namespace {

using testing::CodeOf;
using testing::Doc;

// The rules text goes in as raw JSON, so it must itself be a JSON array; the four closing braces
// end the field, the properties, the schema and the model.
json::object SerialModel(const std::string& rules) {
  return Doc(R"({"id":"m","schema":{"properties":{"sn":{"type":"string","config":"编号","serialRules":)" + rules +
             "}}}}");
}

TEST(RecordSerialNumbers, RulesGiveTheSerialText) {
  // The numbers' counters in a database of their own; each call numbers a table of its
  // own, so that a fresh counter starts where the count and the newest record say.
  const std::string dir = testing_support::MakeTempDir("serials-");
  std::shared_ptr<db::Client> db = db::testing::OpenSqliteFile(dir + "/core.db");
  logic::Deps deps;
  deps.store = std::make_shared<store::TableData>(db, model::store::NewRecordLayouts(db));
  int tables = 0;
  // The raised table number changes the counter's key on each call, so no case sees an index used
  // up by an earlier one.
  const auto number = [&](const logic::SerialNumbers& records, const json::object& model, json::object& doc,
                          int64_t count, const json::object& newest) {
    records.checkTablePropertyDefaultSerialNumber(ctx::Background(), "p", "t" + std::to_string(++tables), model, doc,
                                                  count, newest);
  };
  // 2024-03-05 10:20:30 local time.
  const auto at = util::timex::Time::Date(2024, 3, 5, 10, 20, 30, 0, util::timex::Zone::Local()).instant();
  // A fixed clock makes the time parts predictable. It is built in the local zone because the time
  // rules are written out in that zone too.
  deps.clock = [at] { return at; };
  // SerialNumbers keeps only a reference to its Deps, so this object has to outlive it and must
  // not be moved from afterwards.
  const logic::Deps held = std::move(deps);
  const logic::SerialNumbers records(held);
  const std::string linear4 = R"({"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":1,"stepNum":1}})";
  // The cases with other settings: a step of 0 ignores the newest serial and stays at the start,
  // 7; a start of -30 with count 5 gives -25, padded after the sign to "-0025"; 121 is wider than
  // two digits and is not cut. An unknown rule type, or a number without an orderType, adds
  // nothing.
  struct Case {
    std::string rules;
    int64_t count;
    std::string newest;  // the newest record's serial, "" for none
    std::string want;
  } cases[] = {
      {R"([{"type":"text","text":"SN-"},{"type":"time","time":"YYYYMMDD"},)" + linear4 + "]", 5, "SN-0009",
       "SN-202403050006"},
      {"[" + linear4 + "]", 5, "0009", "0010"},
      {"[" + linear4 + "]", 5, "0003", "0006"},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":1,"stepNum":1,"notPatchNum":true}}])", 5, "",
       "6"},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":7,"stepNum":0}}])", 5, "0099", "0007"},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":2,"startNum":1,"stepNum":1}}])", 120, "", "121"},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":-30,"stepNum":1}}])", 5, "", "-0025"},
      {R"([{"type":"time","time":"YYYYMMDD-HHmmss"},{"type":"time","time":"MMDD"}])", 0, "", "20240305-1020300305"},
      {R"([{"type":"unknown"}])", 0, "", ""},
      {R"([{"type":"num","num":{"bitNum":4}}])", 0, "", ""},
  };
  // With start 1, step 1 and count 5 the next number would be 6. A newest serial "0009" is past
  // that, so the index becomes 9 and the number 10; "0003" is behind it, so 6 stays. "SN-0009" is
  // no plain number and is ignored, which leaves 6 after the date.
  for (const auto& c : cases) {
    // The value already sent must be replaced, even by an empty text when no rule adds anything.
    json::object doc{{"sn", "sent"}};
    json::object newest;
    if (!c.newest.empty()) newest["sn"] = c.newest;
    number(records, SerialModel(c.rules), doc, c.count, newest);
    EXPECT_EQ(doc.at("sn"), json::value(c.want)) << c.rules;
  }

  json::object doc{{"sn", "kept"}};
  // An empty rule list skips the field before anything is assigned, unlike a list whose rules all
  // add nothing.
  number(records, SerialModel("[]"), doc, 3, {});
  EXPECT_EQ(doc.at("sn"), json::value("kept")) << "no rules leave the value";

  const std::string random4 = R"([{"type":"num","num":{"orderType":"random","bitNum":4}}])";
  // Four digits draw from 1000 to 9999, so the text never starts with a zero; repeated draws make
  // a wrong bound likelier to show.
  for (int i = 0; i < 50; ++i) {
    number(records, SerialModel(random4), doc, 0, {});
    const int64_t n = std::stoll(std::string(doc.at("sn").as_string()));
    EXPECT_TRUE(n >= 1000 && n <= 9999) << n;
  }

  // The settings are read in the order bitNum, startNum, stepNum, and the first bad one decides
  // the code. An unknown orderType with no bitNum is therefore refused for its bitNum.
  const struct {
    std::string rules;
    int64_t code;
  } refused[] = {
      {R"([{"type":"num","num":{"orderType":"random","bitNum":19}}])", 120210009},
      {R"([{"type":"num","num":{"orderType":"other"}}])", 120210009},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":"4","startNum":1,"stepNum":1}}])", 120210009},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":4,"stepNum":1}}])", 120210010},
      {R"([{"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":1,"stepNum":null}}])", 120210011},
  };
  for (const auto& r : refused) {
    json::object d;
    EXPECT_EQ(CodeOf([&] { number(records, SerialModel(r.rules), d, 0, {}); }), r.code) << r.rules;
  }

  // One counter goes on from where it stands, never below the count it is given.
  const json::object linear = SerialModel("[" + linear4 + "]");
  // The table name stays the same here, so the calls share one counter, and each takes its index
  // at once because no claims are passed.
  const auto next = [&](int64_t count) {
    json::object d;
    records.checkTablePropertyDefaultSerialNumber(ctx::Background(), "p", "one", linear, d, count, {});
    return std::string(d.at("sn").as_string());
  };
  // The indexes taken are 0 and 1, then 10 because the count lifts the counter, then 11 because a
  // count of 3 is below where it stands. Each number is one more than its index.
  EXPECT_EQ(next(0), "0001");
  EXPECT_EQ(next(0), "0002");
  EXPECT_EQ(next(10), "0011");
  EXPECT_EQ(next(3), "0012");
  // A prefix longer than the counter's key column keeps a counter of its own.
  std::string han;
  // One hundred characters of three UTF-8 bytes each make a prefix of 300 bytes.
  for (int i = 0; i < 100; ++i) han += "泵";
  const json::object long_prefix = SerialModel(R"([{"type":"text","text":")" + han + R"("},)" + linear4 + "]");
  // The first number is 0001 although the same table and field already reached 12, since the
  // prefix is part of the counter's key; the second shows that the long key finds its counter
  // again.
  for (const char* want : {"0001", "0002"}) {
    json::object d;
    records.checkTablePropertyDefaultSerialNumber(ctx::Background(), "p", "one", long_prefix, d, 0, {});
    EXPECT_EQ(std::string(d.at("sn").as_string()), han + want);
  }
  // The database file lies in the directory removed next, so the client is closed first.
  db->Close();
  std::filesystem::remove_all(dir);
}

// The flow service's absence is logged once as it goes and once as it returns, whatever
// wrapped its error into text; other failures are the caller's to log.
TEST(RecordFlowService, AbsenceIsLoggedOnceEachWay) {
  testing_support::CapturedLog log;
  const std::runtime_error absent("获取表流程失败:按类型查询流程错误,请求错误, no available instance of service flow");
  // This service name only begins with "flow", so a plain search for the shorter text would
  // wrongly take it for the flow service.
  const std::runtime_error other_service("no available instance of service flowchart");
  const std::runtime_error failed("流程 f1 配置不存在");
  // The result tells that the service is absent on each call, while the warning is written only on
  // the first.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(logic::NoteFlowService(&absent));
  EXPECT_FALSE(logic::NoteFlowService(&other_service));
  EXPECT_FALSE(logic::NoteFlowService(&failed));
  EXPECT_FALSE(logic::NoteFlowService(nullptr));
  EXPECT_FALSE(logic::NoteFlowService(nullptr));
  EXPECT_EQ(log.Count("WARN", "流程服务不可用"), 1);
  EXPECT_EQ(log.Count("INFO", "流程服务已恢复"), 1);
  EXPECT_TRUE(logic::NoteFlowService(&absent));
  EXPECT_EQ(log.Count("WARN", "流程服务不可用"), 2) << "gone again";
  // The state carried between calls is left at "available" again when the test ends.
  EXPECT_FALSE(logic::NoteFlowService(nullptr));
}

TEST(RecordParentLinks, OneLinkPerParentRecord) {
  // Only "site" and "tags" can give links: "owner" has no "relate" object, and "plain" is neither
  // an array nor an object.
  const json::object model = Doc(R"({"id":"m","schema":{"properties":{
      "site":{"type":"object","relate":{"id":"sites"}},
      "tags":{"type":"array","relate":{"id":"tags"}},
      "owner":{"type":"object","relateTo":"User"},
      "plain":{"type":"string"}}}})");
  struct Case {
    const char* doc;
    bool has_change;
    std::vector<std::string> parents;  // "model/record"
  } cases[] = {
      {R"({"site":"s1"})", true, {"sites/s1"}},
      {R"({"tags":"[\"t1\",\"\",\"t2\",\"t1\",3]"})", true, {"tags/t1", "tags/t2"}},
      {R"({"tags":"[not json"})", true, {"tags/[not json"}},
      {R"({"site":""})", true, {}},
      {R"({"site":null,"owner":"u1","plain":"x"})", false, {}},
      {R"({"site":{"id":"s1"}})", false, {}},
  };
  // From the list text, the empty text, the number 3 and the second "t1" are dropped. Text that
  // starts like a list but does not parse counts as one id. An empty text still marks a change,
  // without links, whereas null or an unconverted object does not.
  for (const auto& c : cases) {
    const logic::ParentLinks links = logic::GetParentRecord("r1", Doc(c.doc), model);
    EXPECT_EQ(links.has_change, c.has_change) << c.doc;
    std::vector<std::string> got;
    for (const auto& l : links.links) {
      EXPECT_EQ(l.Text("tableId"), "m");
      EXPECT_EQ(l.Text("tableDataId"), "r1");
      got.push_back(l.Text("tableParentId") + "/" + l.Text("tableDataParentId"));
    }
    // The comparison includes the order: links follow the list, with a repeated id kept at its
    // first place.
    EXPECT_EQ(got, c.parents) << c.doc;
  }
}

}  // namespace
}  // namespace record::write
