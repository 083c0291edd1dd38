/*
 * Checks the time helpers and the three line forms against exact text or a parsed result. Records
 * carry one fixed instant, so expected output can be written out; where the local zone would show,
 * ScopedZone sets TZ or the time is matched by pattern. JSON lines are parsed back, which proves
 * them valid and shows that the values survive. TZ belongs to the whole process, so these tests
 * must not share it with other running threads.
 */
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "lib/log/record.h"
#include "lib/log/time_text.h"

namespace logger {
namespace {

using namespace std::chrono_literals;

// 2026-12-15 05:42:28.123456789 UTC.
Clock::time_point FixedTime() {
  // sys_days is midnight UTC, so the instant does not depend on the machine's zone; the nine
  // distinct digits show where a fraction is cut.
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 5h + 42min + 28s + 123456789ns;
}

// Sets TZ for the life of the object.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    // Copied into a string because the pointer from getenv may not stay valid once setenv changes
    // TZ.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; not every local time conversion is required to read
    // the variable again.
    tzset();
  }
  ~ScopedZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

// POSIX zone strings count hours west of Greenwich, so the sign is turned round: CST-8 is +08:00
// and 05:42 becomes 13:42, while NST3:30 is -03:30 and gives 02:12.
TEST(TimeText, Rfc3339InLocalTimeWithOffset) {
  struct Case {
    const char* tz;
    int digits;
    bool trim;
    const char* want;
  } cases[] = {
      {"UTC0", 3, false, "2026-12-15T05:42:28.123Z"},
      {"CST-8", 3, false, "2026-12-15T13:42:28.123+08:00"},
      {"NST3:30", 3, false, "2026-12-15T02:12:28.123-03:30"},
      {"UTC0", 9, true, "2026-12-15T05:42:28.123456789Z"},
      {"UTC0", 0, false, "2026-12-15T05:42:28Z"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.tz);
    EXPECT_EQ(Rfc3339(FixedTime(), c.digits, c.trim), c.want) << c.tz;
  }
  ScopedZone zone("UTC0");
  // Taking off 123456789 ns leaves a whole second; the added 500 ms prints as .5 because trailing
  // zeros are trimmed, and in the next check a zero fraction loses its point too.
  EXPECT_EQ(Rfc3339(FixedTime() - 123456789ns + 500ms, 9, true), "2026-12-15T05:42:28.5Z");
  EXPECT_EQ(Rfc3339(FixedTime() - 123456789ns, 9, true), "2026-12-15T05:42:28Z");
  EXPECT_EQ(PlainDateTime(FixedTime()), "2026/12/15 05:42:28");
}

TEST(TimeText, RotationStampIsUtcAndReadsBack) {
  // A zone eight hours ahead shows that the stamp ignores local time: it reads 05, not 13.
  ScopedZone zone("CST-8");
  EXPECT_EQ(RotationStamp(FixedTime()), "2026-12-15T05-42-28.123");
  auto back = ParseRotationStamp("2026-12-15T05-42-28.123");
  ASSERT_TRUE(back);
  // The stamp stops at milliseconds, so the remaining 456789 ns are dropped from the expected time
  // as well.
  EXPECT_EQ(*back, std::chrono::time_point_cast<std::chrono::milliseconds>(FixedTime()));

  for (const char* bad : {"", "2026-12-15T05-42-28", "2026-12-15T05:42:28.123", "2026-13-15T05-42-28.123",
                          "2026-12-15T05-42-28.12x", "x2026-12-15T05-42-28.123"}) {
    EXPECT_FALSE(ParseRotationStamp(bad)) << bad;
  }
}

TEST(RecordText, ValuesWithSpacesQuotesEqualsOrControlsAreQuoted) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"中文消息", "中文消息"},
      {"back\\slash", "back\\slash"},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a=b", "\"a=b\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\x07\""},
      {"del\x7f", "\"del\\x7f\""},
      {"c:\\dir name", "\"c:\\\\dir name\""},
  };
  // A backslash alone does not call for quotes, but in a value quoted for another reason it is
  // doubled, as in the last case.
  for (const auto& c : cases) EXPECT_EQ(QuoteTextValue(c.in), c.want) << c.in;
}

TEST(RecordText, LineHasTimeLevelMessageThenFieldsInOrder) {
  Fields fields = {
      {"n", 42},
      {"f", 1.5},
      {"ok", true},
      {"s", "x y"},
      {"obj", boost::json::object{{"a", 1}}},
      {"none", nullptr},
  };
  std::string line = FormatRecord(Form::kText, {FixedTime(), Level::kWarn, "hello world", &fields});
  std::smatch m;
  // regex_match must cover the whole line and the dot does not match a line break, so a break
  // inside the record fails here.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(time=(\S+) (.*)\n)"))) << line;
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")))
      << m[1];
  // The object is written as JSON first and then quoted, because that text holds quotes.
  EXPECT_EQ(m[2].str(), R"(level=WARN msg="hello world" n=42 f=1.5 ok=true s="x y" obj="{\"a\":1}" none=<nil>)");
}

TEST(RecordText, MessageWithLineBreakStaysOneLine) {
  std::string line = FormatRecord(Form::kText, {FixedTime(), Level::kInfo, "a\nlevel=ERROR msg=forged", nullptr});
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_THAT(line, testing::EndsWith(" msg=\"a\\nlevel=ERROR msg=forged\"\n"));
}

TEST(RecordJson, FieldsKeepTheirJsonTypesAndOrder) {
  Fields fields = {
      {"int", -7},
      {"big", uint64_t{18446744073709551615u}},
      {"real", 0.25},
      {"flag", false},
      {"text", "引号\"与\n换行"},
      {"list", boost::json::array{1, "two"}},
      {"obj", boost::json::object{{"z", 1}, {"a", 2}}},
      {"none", nullptr},
  };
  // The message ends with a line break, so a count of one shows that it was escaped and not
  // written out.
  std::string line = FormatRecord(Form::kJson, {FixedTime(), Level::kError, "失败: \"x\"\n", &fields});
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  ASSERT_EQ(line.back(), '\n');

  boost::json::object o = boost::json::parse(line).as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.emplace_back(m.key());
  EXPECT_THAT(keys, testing::ElementsAre("time", "level", "msg", "int", "big", "real", "flag", "text", "list", "obj",
                                         "none"));
  EXPECT_TRUE(std::regex_match(std::string(o["time"].as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(o["level"], "ERROR");
  EXPECT_EQ(o["msg"], "失败: \"x\"\n");
  EXPECT_TRUE(o["int"].is_int64());
  EXPECT_EQ(o["int"].as_int64(), -7);
  EXPECT_TRUE(o["big"].is_uint64());
  EXPECT_EQ(o["big"].as_uint64(), 18446744073709551615u);
  EXPECT_TRUE(o["real"].is_double());
  EXPECT_EQ(o["real"].as_double(), 0.25);
  EXPECT_EQ(o["flag"], false);
  EXPECT_EQ(o["text"], "引号\"与\n换行");
  EXPECT_EQ(o["list"], (boost::json::array{1, "two"}));
  EXPECT_THAT(line, testing::HasSubstr(R"("obj":{"z":1,"a":2})"));  // members as built
  EXPECT_TRUE(o["none"].is_null());
}

TEST(RecordJson, TextThatIsNotUtf8StillGivesAReadableLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ok 中文", "ok 中文"},
      {"a\xff b", "a\uFFFD b"},
      {"\xe4\xb8", "\uFFFD\uFFFD"},          // cut-off sequence
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf0\x9f\x98\x80!", "\U0001F600!"},
  };
  // Replacement goes byte by byte: in ED A0 80 the first byte is refused because A0 is above 9F,
  // then A0 and 80 are stray continuation bytes, which makes three U+FFFD.
  for (const auto& c : cases) {
    Fields fields = {{"v", boost::json::string(c.in)}};
    std::string line = FormatRecord(Form::kJson, {FixedTime(), Level::kInfo, c.in, &fields});
    boost::json::value v;
    // parse rejects invalid UTF-8 by default, so bytes left unrepaired would throw here.
    ASSERT_NO_THROW(v = boost::json::parse(line)) << line;
    EXPECT_EQ(std::string(v.at("msg").as_string()), c.want) << line;
    EXPECT_EQ(std::string(v.at("v").as_string()), c.want) << line;
  }
}

TEST(RecordJson, NonFiniteNumbersStayValidJson) {
  Fields fields = {{"nan", std::nan("")}, {"inf", HUGE_VAL}};
  std::string line = FormatRecord(Form::kJson, {FixedTime(), Level::kInfo, "m", &fields});
  // A bare nan or inf in the line would make this parse throw.
  boost::json::object o = boost::json::parse(line).as_object();
  EXPECT_TRUE(o["nan"].is_string());
  EXPECT_TRUE(o["inf"].is_string());
}

TEST(RecordPlain, DateTimeLevelMessageThenFields) {
  ScopedZone zone("UTC0");
  Fields fields = {{"tag", "__main__"}};
  EXPECT_EQ(FormatRecord(Form::kPlain, {FixedTime(), Level::kInfo, "服务启动", &fields}),
            "2026/12/15 05:42:28 INFO 服务启动 tag=__main__\n");
}

}  // namespace
}  // namespace logger
