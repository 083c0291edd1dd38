/*
 * Table-driven tests of the rule checks. Each table pairs an input with its expected answer or
 * failure, and a null or nullopt column marks the outcome that differs from the plain one. The
 * data-point tests build fresh documents and fresh sets for each row, because CheckTags and
 * TagTime change what they are given. Messages are compared in full for passwords and tag lists,
 * while the time and equality tests ask only that something is thrown.
 */
#include "lib/util/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace util::rules {
namespace {

// The three sets narrow step by step: "a(b)" passes only the uid rule, "a@b" passes all but the
// tag rule, and "a.b" breaks all three.
TEST(RulesTest, CharacterRules) {
  struct Case {
    const char* text;
    bool uid, system_var, tag_id;  // true: breaks the rule
  } cases[] = {
      {"温度_01", false, false, false}, {"a b", true, true, true},    {"a(b)", false, true, true},
      {"a@b", false, false, true},      {"a!b", false, false, true},  {"$x:y-z", false, false, false},
      {"", false, false, false},        {"a.b", true, true, true},    {"a#b", true, true, true},
      {"\xe6\xb8", true, true, true},  // cut UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasSpecialCharacterUid(c.text), c.uid) << c.text;
    EXPECT_EQ(HasSpecialCharacterUidSystemVar(c.text), c.system_var) << c.text;
    EXPECT_EQ(HasSpecialCharacterTagID(c.text), c.tag_id) << c.text;
  }
}

// "12\n" is no number because the digit walk ends at index 2 of 3, so a trailing line break is not
// overlooked. "a_" and "a$" show that only the first character makes a name reserved.
TEST(RulesTest, NumericIdsAndReservedNames) {
  struct Case {
    const char* text;
    bool only_num;
    bool illegal_schema;
  } cases[] = {
      {"007", true, false},   {"3.", true, false},  {"12.5", true, false}, {"3.1.4", false, false},
      {"t1", false, false},   {".5", false, false}, {"1e3", false, false}, {"-1", false, false},
      {"", false, false},     {"12\n", false, false}, {"_id", false, true}, {"$x", false, true},
      {"a_", false, false},   {"a$", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasOnlyNumTagID(c.text), c.only_num) << c.text;
    EXPECT_EQ(HasIllegealSchema(c.text), c.illegal_schema) << c.text;
  }
}

// Member order is ignored at every depth, list order is not. A null member differs from a missing
// one, and the text "1" from the number 1.
TEST(RulesTest, IsEqualObject) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"x": 1, "y": [1, {"b": 2, "a": 1}]})", R"({"y": [1, {"a": 1, "b": 2}], "x": 1})", true},
      {"1", "1.0", true},
      {"[1, 2]", "[2, 1]", false},
      {R"({"x": null})", "{}", false},
      {R"("1")", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEqualObject(json::Parse(c.a), json::Parse(c.b)), c.equal) << c.a << " " << c.b;
  // NaN has no JSON text, so the comparison throws instead of answering false.
  EXPECT_THROW(IsEqualObject(std::nan(""), 1), std::exception);
}

// "a\\bc" is four bytes in memory and scores 2, for lower case and the backslash. The spaces in "a
// b c" count towards the length but belong to no class, which leaves 1.
TEST(RulesTest, PasswordStrength) {
  struct Case {
    const char* password;
    std::optional<int> strength;  // nullopt: "密码长度小于4"
  } cases[] = {
      {"abcd", 1},  {"Abc1", 3},   {"Abc1_", 4}, {"a\\bc", 2}, {"abc", std::nullopt},
      {"温度", 0},   {"1234", 1},  {"a b c", 1}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Stays empty when the call throws, so the one comparison after the try covers both outcomes:
    // a missing throw and an unexpected one each show up as a mismatch.
    std::optional<int> got;
    try {
      got = CheckPasswordStrength(c.password);
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "密码长度小于4");
    }
    EXPECT_EQ(got, c.strength) << c.password;
  }
}

TEST(RulesTest, CheckExistService) {
  json::object dependency = json::Parse(R"({"server": [{"name": "flow"}, {"name": "warning"}, 3]})").as_object();
  EXPECT_TRUE(CheckExistService(&dependency, "warning"));
  // Names are matched by case. With no match the walk goes through the whole list and has to step
  // over the element 3, which is no document.
  EXPECT_FALSE(CheckExistService(&dependency, "Warning"));
  EXPECT_FALSE(CheckExistService(nullptr, "warning"));
  // A single document in place of the list counts as no services, even when its name fits.
  json::object not_list = json::Parse(R"({"server": {"name": "warning"}})").as_object();
  EXPECT_FALSE(CheckExistService(&not_list, "warning"));
}

// The rows pin down where the two lists differ: "tags" of the wrong kind fails for the device but
// counts as no tags for the computed side, and the id 5 is a decoding error for the device but an
// empty id for a computed tag.
TEST(RulesTest, CheckTags) {
  struct Case {
    const char* device;
    // Absent reaches CheckTags as a null pointer, which ends the check after the device tags.
    const char* computed;  // null: absent
    const char* failure;   // null: passes
    bool has_cron;
  } cases[] = {
      {R"({"tags": [{"id": "t1", "name": "A"}, {"id": "t2", "name": "B"}]})", R"({"tags": [{"id": "c1", "name": "C"}]})",
       nullptr, false},
      {R"({"tags": [{"id": "t1", "name": "A"}, {"id": "t1", "name": "B"}]})", nullptr, "数据点标识[t1]重复", false},
      {R"({"tags": [{"id": "t1", "name": "A"}, {"id": "t2", "name": "A"}]})", nullptr, "数据点名称[A]重复", false},
      {R"({"tags": [{"id": "12", "name": "A"}]})", nullptr, "数据点标识[12]不符合规则，是纯数字", false},
      {R"({"tags": [{"id": "", "name": "A"}]})", nullptr, "数据点标识或名称为空", false},
      {R"({"tags": [{"id": 5, "name": "A"}]})", nullptr, "设备配置转换结构体错误: tags[0].id 不是文本", false},
      {R"({"tags": {}})", nullptr, "设备配置转换结构体错误: tags 不是数组", false},
      {R"({"tags": [{"id": "t1", "name": "A"}]})", R"({"tags": [{"id": "c1", "name": "A"}]})",
       "计算数据点与设备数据点名称[A]重复", false},
      {R"({"tags": [{"id": "t1", "name": "A"}]})", R"({"tags": [{"id": "t1", "name": "C"}]})",
       "计算数据点与设备数据点标识[t1]重复", false},
      {"{}", R"({"tags": [{"id": "c1", "name": "C"}, {"id": "c1", "name": "D"}]})", "计算数据点之间标识[c1]重复", false},
      {"{}", R"({"tags": [{"id": "c1", "name": "C"}, {"id": "c2", "name": "C"}]})", "数据点之间名称[C]重复", false},
      {"{}", R"({"tags": [{"id": 5, "name": "C"}]})", "数据点标识或名称为空", false},
      {"{}", R"({"tags": ["x"]})", "数据点格式解析错误", false},
      {"{}", R"({"tags": [{"id": "c1", "name": "C", "startTime": {"hms": "8:30"}}]})", nullptr, true},
      {"{}", R"({"tags": [{"id": "c1", "name": "C", "endTime": {"hms": "x:10"}}]})",
       "时分秒字符串转数字失败:parsing \"x\": invalid syntax", false},
      {"{}", R"({"tags": "none"})", nullptr, false},
  };
  for (const auto& c : cases) {
    json::object device = json::Parse(c.device).as_object();
    std::optional<json::object> computed;
    if (c.computed) computed = json::Parse(c.computed).as_object();
    // New sets for each row; shared ones would report the ids of earlier rows as repeats.
    SeenSet ids, names, computed_ids, computed_names;
    std::string failure;
    // Keeps false when CheckTags throws, which is why the row with the end time "x:10" expects
    // false although it has a time.
    bool has_cron = false;
    try {
      has_cron = CheckTags(device, computed ? &*computed : nullptr, ids, names, computed_ids, computed_names);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure ? c.failure : "") << c.device << " " << (c.computed ? c.computed : "");
    EXPECT_EQ(has_cron, c.has_cron) << c.device << " " << (c.computed ? c.computed : "");
  }

  // Looks at what the table cannot show: the parts written into the caller's document and the ids
  // left in its set.
  json::object computed = json::Parse(R"({"tags": [{"id": "c1", "name": "C", "startTime": {"hms": "08:30:15"}}]})").as_object();
  SeenSet ids, names, computed_ids, computed_names;
  // The empty device document skips the device checks, so only the computed sets are filled.
  EXPECT_TRUE(CheckTags({}, &computed, ids, names, computed_ids, computed_names));
  EXPECT_EQ(json::value(computed),
            json::Parse(R"({"tags": [{"id": "c1", "name": "C", "startTime": {"hms": "08:30:15", "hour": 8, "minute": 30, "second": 15}}]})"));
  EXPECT_EQ(computed_ids, SeenSet{"c1"});
}

// One piece sets the second, two set minute and second, three set all, and members not named keep
// their value: "45" leaves the hour at 1. A fourth piece is dropped but must still parse, so
// "1:2:3:4" passes and "1:2:3:x" fails. An "hms" that is a number is left alone, while an empty
// text fails as an empty piece.
TEST(RulesTest, TagTime) {
  struct Case {
    const char* tm;
    const char* want;  // null: fails
  } cases[] = {
      {R"({"hms": "8:30"})", R"({"hms": "8:30", "minute": 8, "second": 30})"},
      {R"({"hms": "08:30:15"})", R"({"hms": "08:30:15", "hour": 8, "minute": 30, "second": 15})"},
      {R"({"hms": "45", "hour": 1})", R"({"hms": "45", "hour": 1, "second": 45})"},
      {R"({"hms": "1:2:3:4"})", R"({"hms": "1:2:3:4", "hour": 1, "minute": 2, "second": 3})"},
      {R"({"hms": "99:99"})", R"({"hms": "99:99", "minute": 99, "second": 99})"},  // no range limit
      {R"({"hms": 830})", R"({"hms": 830})"},
      {R"({})", R"({})"},
      {R"({"hms": "x:10"})", nullptr},
      {R"({"hms": "1:2:3:x"})", nullptr},
      {R"({"hms": ""})", nullptr},
  };
  for (const auto& c : cases) {
    json::object tm = json::Parse(c.tm).as_object();
    if (!c.want) {
      EXPECT_THROW(TagTime(tm), std::exception) << c.tm;
      continue;
    }
    TagTime(tm);
    EXPECT_EQ(json::value(tm), json::Parse(c.want)) << c.tm;
  }
}

}  // namespace
}  // namespace util::rules
