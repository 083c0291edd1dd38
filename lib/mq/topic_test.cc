/*
 * Pins how topics are split, refused and matched, mostly through tables of cases that one loop
 * runs against the function under test. The refusal test also compares whole messages, so the
 * Chinese wording and the order of its parts are fixed here. Cases share no state, and a failed
 * one prints its input so it can be found in its table.
 */
#include "lib/mq/topic.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mq {
namespace {

using Parts = std::vector<std::string>;

TEST(SplitTopicTest, SplitsIntoAtMostNParts) {
  struct Case {
    std::string text;
    int n;
    Parts want;
  };
  const std::vector<Case> cases = {
      {"a/b/c/d/e", 3, {"a", "b", "c/d/e"}},  // the last part keeps the rest
      {"a/b/c/d", 4, {"a", "b", "c", "d"}},
      {"a/b", 5, {"a", "b"}},
      {"a/b/c", 1, {"a/b/c"}},
      {"a/b/c", 0, {}},
      {"a/b/c", -1, {"a", "b", "c"}},
      {"a//b/", -1, {"a", "", "b", ""}},
      {"", 3, {""}},
      {"kind/", 3, {"kind", ""}},  // a Kafka message without key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitTopic(c.text, '/', c.n), c.want) << c.text << " n=" << c.n;
  }
  // The limit counts parts whatever the separator: the third part keeps its own ".", as a RabbitMQ
  // topic with a dotted tail would.
  EXPECT_EQ(SplitTopic("tabledata.p.t.r", '.', 3), (Parts{"tabledata", "p", "t.r"}));
}

TEST(CheckSegmentsTest, RefusesReservedCharactersButAFinalHashInSubscriptions) {
  struct Case {
    Parts segments;
    bool subscription;
    bool ok;
  };
  // The loop passes "/+#" as the reserved set, so "." would be accepted here. "#" is let through
  // only as a whole last segment of a subscription: "a#" and a "#" before "x" are refused. The
  // literal "r\0" "1" is in two pieces because "\01" would be read as one octal escape.
  const std::vector<Case> cases = {
      {{"tabledata", "p1", "t1"}, false, true},
      {{"tabledata", "p1/other"}, false, false},
      {{"tabledata", "+"}, false, false},
      {{"tabledata", "#"}, false, false},
      {{"tabledata", "#"}, true, true},
      {{"tabledata", "#", "x"}, true, false},
      {{"tabledata", "a#"}, true, false},
      {{"data", "p", "m", std::string("r\0" "1", 3)}, false, false},  // the libraries end the topic at NUL
      {{"data", "p", "m", "r\n1"}, false, false},
      {{"data", "p", "m", "r\x7f"}, false, false},
      {{"data", "p", "m", "r\x1f"}, false, false},
      {{"data", "p", "m", "\xe8\xae\xb0\xe5\xbd\x95"}, false, true},  // UTF-8 text passes
      {{"#"}, true, true},
      {{}, true, false},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    // Joined only to label a failure; "|" keeps a "/" inside a segment apart from the joints.
    std::string text = JoinTopic(c.segments, '|');
    if (c.ok) {
      EXPECT_NO_THROW(CheckSegments(c.segments, "/+#", c.subscription)) << text;
    } else {
      EXPECT_THROW(CheckSegments(c.segments, "/+#", c.subscription), std::invalid_argument) << text;
    }
  }
  try {
    CheckSegments({}, "/+#", false);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "topic为空");
  }
  try {
    CheckSegments({"data", "p.1"}, ".*#", false);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "topic段[p.1]含有保留字符[.]");
  }
  // The explicit length keeps the NUL in the string; the bare literal would end before it.
  EXPECT_EQ(SegmentFault(std::string("r\0", 2), kAnyBrokerReserved), "含有控制字符[0x00]");
  EXPECT_EQ(SegmentFault("a.b", kAnyBrokerReserved), "含有保留字符[.]");
  EXPECT_EQ(SegmentFault("a-b_c", kAnyBrokerReserved), "");
}

TEST(TopicMatchesTest, FollowsMQTTWildcards) {
  struct Case {
    std::string filter, topic;
    bool want;
  };
  // Levels are compared whole, so "tabledata/#" does not take "tabledatax/p". "+" stands for one
  // level: "a/+" fails on "a/b/c" because the topic still has a level when the filter ends.
  const std::vector<Case> cases = {
      {"tabledata/#", "tabledata/p/t/r", true},
      {"tabledata/#", "tabledata", true},
      {"tabledata/#", "tabledatax/p", false},
      {"tabledata/p/#", "tabledata/q/t", false},
      {"a/+/c", "a/b/c", true},
      {"a/+/c", "a/b/d", false},
      {"a/+", "a/b/c", false},
      {"a/b", "a/b", true},
      {"a/b", "a/b/c", false},
      {"a/b/c", "a/b", false},
      {"#", "a/b", true},
      {"#", "$SYS/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TopicMatches(c.filter, c.topic), c.want) << c.filter << " " << c.topic;
}

}  // namespace
}  // namespace mq
