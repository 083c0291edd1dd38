// The plan forms as tables of documents in and forms out: validation, the type lists, the
// run query, the yearly expression, the same-schedule test and the entries' texts.
#include "core/log_retention/plan.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/util/scoped_local_zone.h"

namespace log_retention::plan {
namespace {

CycleConfigSchema Doc(std::string_view text) { return CycleConfigSchema::FromJson(json::Parse(text).as_object()); }

// The code of a refusal, or 0 for a plain error; "" when nothing was thrown.
std::string Refusal(const std::function<void()>& f) {
  // A coded refusal gives its number and message, such as "120010002 计划名称为空"; another standard
  // exception gives "plain " and its text. The coded handler stands first so that the general one
  // can't take its cases.
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return std::to_string(e.code()) + " " + e.message();
  } catch (const std::exception& e) {
    return std::string("plain ") + e.what();
  }
  return "";
}

// Validate both refuses and rewrites the document in place. Day is held to 1..28, so 0 and -3
// become 1 and 31 becomes 28, a day that each month has. Time fields the cycle type has no use for
// are dropped, such as the weekday of a yearly plan. Types are sorted, lose empty entries, and
// shrink to an empty list when 全部 is among them. Month names are matched with their case: JAN and
// March pass, jan doesn't.
TEST(Plan, Validate) {
  struct Case {
    const char* doc;
    const char* refusal;       // "" when it validates
    const char* normalised;    // the document's JSON after validation
  } cases[] = {
      {R"({"name":"a","cycle":1,"cycle_type":"day","type":"全部","time_config":{"hms":"02:00:00","day":9,"month":"JAN"}})", "",
       R"({"id":"","disabled":null,"name":"a","type":[],"cycle":1,"cycle_type":"day","time_config":{"hms":"02:00:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle":1,"cycle_type":"month","type":["b","","a"],"time_config":{"hms":"1:00","day":0}})", "",
       R"({"id":"","disabled":null,"name":"a","type":["a","b"],"cycle":1,"cycle_type":"month","time_config":{"day":1,"hms":"1:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle":2,"cycle_type":"month","type":{"$in":["y","x"]},"time_config":{"hms":"1:00","day":31}})", "",
       R"({"id":"","disabled":null,"name":"a","type":["x","y"],"cycle":2,"cycle_type":"month","time_config":{"day":28,"hms":"1:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle":1,"cycle_type":"month","type":["x","全部"],"time_config":{"hms":"1:00","day":-3}})", "",
       R"({"id":"","disabled":null,"name":"a","type":[],"cycle":1,"cycle_type":"month","time_config":{"day":1,"hms":"1:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle":1,"cycle_type":"week","time_config":{"hms":"1:00","day":5,"month":"MAR","weekday":"Friday"}})", "",
       R"({"id":"","disabled":null,"name":"a","type":[],"cycle":1,"cycle_type":"week","time_config":{"weekday":"Friday","hms":"1:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle":1,"cycle_type":"year","time_config":{"hms":"1:00","day":5,"month":"March","weekday":"MON"}})", "",
       R"({"id":"","disabled":null,"name":"a","type":[],"cycle":1,"cycle_type":"year","time_config":{"month":"March","day":5,"hms":"1:00"},"clean_archive":false,"task_type":""})"},
      {R"({"name":"a","cycle_type":"day"})", "120010001 cycle must be greater than 0", nullptr},
      {R"({"name":"a","cycle":256,"cycle_type":"day"})", "120010001 cycle must be at most 255", nullptr},
      {R"({"name":"a","cycle":1,"duration":300,"cycle_type":"day"})", "120010001 duration must be between 0 and 255", nullptr},
      {R"({"name":"","cycle":1,"cycle_type":"day"})", "120010002 计划名称为空", nullptr},
      {R"({"name":"a","cycle":1,"cycle_type":"year","time_config":{"month":"jan"}})", "plain 不支持的月份: jan", nullptr},
      {R"({"name":"a","cycle":1,"cycle_type":"year","time_config":{"month":"1"}})", "plain 不支持的月份: 1", nullptr},
      {R"({"name":"a","cycle":1,"cycle_type":"week","time_config":{"weekday":"Thur"}})", "plain 不支持的星期: Thur", nullptr},
      // an unknown cycle type passes here: the scheduler refuses it
      {R"({"name":"a","cycle":1,"cycle_type":"hour","time_config":{"hms":"1:00"}})", "", nullptr},
  };
  for (const auto& c : cases) {
    CycleConfigSchema doc = Doc(c.doc);
    EXPECT_EQ(Refusal([&] { doc.Validate(); }), c.refusal) << c.doc;
    // A null text skips the comparison: refused rows have no settled form, and the "hour" row
    // checks just that it passes.
    if (c.normalised) {
      EXPECT_EQ(json::value(doc.ToJson()), json::Parse(c.normalised)) << c.doc;
    }
    EXPECT_EQ(doc.valid, std::string(c.refusal).empty()) << c.doc;
  }
}

TEST(Plan, RequestsOfTheWrongKindAreRefused) {
  for (const char* bad : {R"({"cycle":"1"})", R"({"name":3})", R"({"type":[1]})", R"({"type":{"$in":"x"}})",
                          R"({"type":7})", R"({"time_config":"02:00"})", R"({"disabled":"yes"})"}) {
    // Parsing happens inside the lambda because FromJson is what throws. The first nine characters
    // are the whole code, so the message is left open, while a plain error or no error still
    // fails.
    EXPECT_EQ(Refusal([&] { Doc(bad); }).substr(0, 9), "120230013") << bad;
  }
}

// An empty list stands for every type, which is why null, 全部 and a number give it, and why one 全部
// among other types empties the list. Order isn't touched here: ["b","a"] stays as sent, and
// sorting is left to SortAndTrimEmpty.
TEST(Plan, GetTypes) {
  struct Case {
    const char* value;
    LogTypes types;
  } cases[] = {
      {"null", {}}, {R"("全部")", {}}, {R"("登录")", {"登录"}}, {R"(["b","a"])", {"b", "a"}}, {R"(["a","全部"])", {}},
      {R"({"$in":["x","y"]})", {"x", "y"}}, {R"({"$in":["x","全部"]})", {}}, {"3", {}},
  };
  for (const auto& c : cases) {
    const json::value v = json::Parse(c.value);
    EXPECT_EQ(GetTypes(&v), c.types) << c.value;
  }
  LogTypes t{"b", "", "全部", "a", ""};
  SortAndTrimEmpty(t);
  EXPECT_EQ(t, (LogTypes{"全部", "a", "b"}));
}

// The row must preserve the meaning of the type condition: two types come back as a sorted $in
// list, one as a bare string, and every type as no member at all.
TEST(Plan, RowsRoundTrip) {
  struct Case {
    const char* doc;
    const char* type_after;  // "type" of the document read back, "" when absent
  } cases[] = {
      {R"({"id":"p1","name":"a","cycle":1,"type":["y","x"]})", R"({"$in":["x","y"]})"},
      {R"({"id":"p1","name":"a","cycle":1,"type":"x"})", R"("x")"},
      {R"({"id":"p1","name":"a","cycle":1,"type":"全部"})", ""},
  };
  for (const auto& c : cases) {
    CycleConfigSchema doc = Doc(c.doc);
    doc.Validate();
    const CycleConfigSchema back = CycleConfigSchema::FromEntity(doc.ToEntity());
    EXPECT_EQ(back.type ? json::Marshal(*back.type) : "", c.type_after) << c.doc;
    // Validation rewrites the document, so it runs on a copy. The $in form must be understood when
    // read back; taken for an unknown form it would become the empty list and widen the plan to
    // every log type.
    CycleConfigSchema again = back;
    again.Validate();
    EXPECT_EQ(again.Types(), doc.Types()) << "a list of two stays two types, not every type: " << c.doc;
  }
}

TEST(Plan, QueryExpressionAndSameSchedule) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // 04:00 UTC is 12:00 in the pinned zone. Seven days are taken off as 168 hours, giving
  // 2024-03-03 12:00:00, and the condition carries that local text.
  const util::timex::Instant now = std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(4);
  CycleConfigSchema clean = Doc(R"({"name":"a","cycle":1,"cycle_type":"day","duration":7,"type":["x"],"time_config":{"hms":"1:00"}})");
  clean.task_type = kClean;
  clean.Validate();
  EXPECT_EQ(json::value(clean.ToQuery(now).filter),
            json::Parse(R"({"type":{"$in":["x"]},"time":{"$lte":"2024-03-03 12:00:00"}})")) << "168 hours before the run";
  // Duration is still 7 in this copy, so the missing time condition comes from the task type and
  // not from the number of days.
  CycleConfigSchema archive = clean;
  archive.task_type = kArchive;
  EXPECT_EQ(json::value(archive.ToQuery(now).filter), json::Parse(R"({"type":{"$in":["x"]}})")) << "an archive keeps no days";

  // The fields run second, minute, hour, day, month, weekday. The time is padded to two digits,
  // the day and month aren't: 9:05 on 1 December becomes "00 05 09 1 12 *". A one-digit minute
  // such as 10:3 gives an empty text, and so does the monthly plan.
  struct Expr {
    const char* time_config;
    const char* cycle_type;
    const char* expression;
  } exprs[] = {
      {R"({"hms":"10:30:00","day":15,"month":"MAR"})", "year", "00 30 10 15 3 *"},
      {R"({"hms":"9:05","day":1,"month":"December"})", "year", "00 05 09 1 12 *"},
      {R"({"hms":"10:3","day":1,"month":"JAN"})", "year", ""},
      {R"({"hms":"10:30:00","day":15})", "month", ""},
  };
  for (const auto& e : exprs) {
    CycleConfigSchema doc = Doc(std::string(R"({"name":"a","cycle":1,"cycle_type":")") + e.cycle_type +
                                R"(","time_config":)" + e.time_config + "}");
    // ToCronExp is asked even when Validate throws, so a refusal is swallowed here and the
    // expression is still checked.
    try {
      doc.Validate();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(doc.ToCronExp(), e.expression) << e.time_config;
  }

  // These documents are compared as read, without Validate. Month names are matched as text, so
  // JAN and January differ though they name one month, and two identical plans of the unknown type
  // "hour" still count as different.
  struct Same {
    const char* a;
    const char* b;
    bool same;
  } sames[] = {
      {R"({"cycle":1,"cycle_type":"day","time_config":{"hms":"1:00"}})", R"({"cycle":1,"cycle_type":"day","time_config":{"hms":"1:00"}})", true},
      {R"({"cycle":1,"cycle_type":"day","time_config":{"hms":"1:00"}})", R"({"cycle":2,"cycle_type":"day","time_config":{"hms":"1:00"}})", false},
      {R"({"cycle":1,"cycle_type":"week","time_config":{"hms":"1:00","weekday":"MON"}})", R"({"cycle":1,"cycle_type":"week","time_config":{"hms":"1:00","weekday":"TUE"}})", false},
      {R"({"cycle":1,"cycle_type":"month","time_config":{"hms":"1:00","day":3}})", R"({"cycle":1,"cycle_type":"month","time_config":{"hms":"1:00","day":3}})", true},
      {R"({"cycle":1,"cycle_type":"year","time_config":{"hms":"1:00","day":1,"month":"JAN"}})", R"({"cycle":1,"cycle_type":"year","time_config":{"hms":"1:00","day":1,"month":"January"}})", false},
      {R"({"cycle":1,"cycle_type":"hour","time_config":{"hms":"1:00"}})", R"({"cycle":1,"cycle_type":"hour","time_config":{"hms":"1:00"}})", false},
  };
  for (const auto& s : sames) EXPECT_EQ(Doc(s.a).IsTimeEqual(Doc(s.b)), s.same) << s.a << " / " << s.b;
}

TEST(Plan, EntryTexts) {
  CycleConfigSchema plan = Doc(R"({"name":"p","cycle":1,"type":["b","a"]})");
  plan.task_type = kArchive;
  // Types print sorted without Validate having run: ["b","a"] shows as [a b].
  EXPECT_EQ(GenerateArcLog(plan, 5, 0).diff, "定时日志归档计划p执行,归档日志5条,目标日志类型:[a b]");
  EXPECT_EQ(GenerateArcLog(plan, 5, 0).message, "定时日志归档: p");
  plan.task_type = kClean;
  plan.clean_archive = true;
  EXPECT_EQ(GenerateArcLog(plan, 5, 2).diff, "定时日志清除计划p执行, 清除日志5条, 清除归档信息2条, 目标日志类型:[a b]");

  // An empty request has no types, which prints as 全部. The clean text leaves out the archive part
  // here, as neither the flag nor a count is set.
  OnetimeConfig once = OnetimeConfig::FromJson(json::object{});
  once.task_type = kClean;
  EXPECT_EQ(GenerateLog(once, 12, 0).diff, "一次性日志清除计划执行, 清除日志12条, 目标日志类型:[全部]");
  EXPECT_EQ(GenerateLog(once, 12, 0).type, "一次性日志清除");
  once.task_type = kArchive;
  EXPECT_EQ(GenerateLog(once, 3, 0).diff, "一次性日志归档指令下发成功, 归档日志3条, 目标日志类型:[全部]");

  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // The members are given by position, and the second holds the $gt bound. An unreadable text
  // gives a zero time instead of an exception, the same as having no bound.
  OperationTime gt{"", "2024-03-05 08:00:00", "", ""};
  EXPECT_EQ(LocalText(gt.GetStartTime().instant()), "2024-03-05 08:00:00") << "$gt serves as the start";
  EXPECT_TRUE(OperationTime{}.GetStartTime().IsZero());
  EXPECT_TRUE((OperationTime{"", "", "", "not a time"}).GetStartTime().IsZero());
}

}  // namespace
}  // namespace log_retention::plan
