/*
 * Checks layout detection, span texts and the document form of times, with Asia/Shanghai as the
 * local zone. Detected layouts are first compared with the wanted ones and then used to read the
 * same texts, because detection can succeed where reading fails. Wanted layouts with a copied tail
 * are built by two helpers, since in plain notation a tail like "+01:00" would turn into elements.
 */
#include "lib/util/time_text.h"

#include "lib/util/scoped_local_zone.h"

#include <gtest/gtest.h>

namespace util::timex {

namespace {

// gtest builds a new fixture for each test, so zone_ is set before the body runs and Zone::Local()
// means +08:00 in the expected texts.
class TimeTextTest : public ::testing::Test {
 protected:
  ScopedLocalZone zone_{"Asia/Shanghai"};
};

// AppendCopied returns a reference to the temporary layout; returning by value copies it before
// the temporary ends.
Layout Copied(std::string_view notation, std::string_view copied) {
  return Layout(notation).AppendCopied(copied);
}
Layout WithFraction(std::string_view notation, int digits, std::string_view copied) {
  return Layout(notation).AppendFraction(digits).AppendCopied(copied);
}

// Length decides the fraction: 24 characters with "Z" leave 24 - 21 = 3 digits, 29 with an offset
// leave 29 - 26 = 3. The text ending in ".5" gets no fraction element, as one is accepted after
// the seconds anyway.
TEST_F(TimeTextTest, FormatTimeFormatPicksLayoutByShape) {
  struct Case {
    const char* data;
    Layout want;
  } cases[] = {
      {"2023", Layout("2006")},
      {"2023-05", Layout("2006-01")},
      {"2023-05-01", Layout("2006-01-02")},
      {"2023-05-01 08:00:00", Layout("2006-01-02 15:04:05")},
      {"2023-05-01T08:00:00", Layout("2006-01-02T15:04:05")},
      {"2023-05-01T08:00:00Z", Copied("2006-01-02T15:04:05", "Z")},
      {"2023-05-01T08:00:00.123Z", WithFraction("2006-01-02T15:04:05", 3, "Z")},
      {"2023-05-01 08:00:00.5", Layout("2006-01-02 15:04:05")},
      {"2023-05-01T08:00:00+08:00", Copied("2006-01-02T15:04:05", "+08:00")},
      {"2023-05-01T08:00:00+01:00", Copied("2006-01-02T15:04:05", "+01:00")},
      {"2023-05-01T08:00:00.123+08:00", WithFraction("2006-01-02T15:04:05", 3, "+08:00")},
      {"2023-05-01 08:00", Layout("2006-01-02 15:04:05")},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimeFormat(c.data), c.want) << c.data;
}

TEST_F(TimeTextTest, DetectedLayoutsReadInTheLocalZone) {
  struct Case {
    const char* data;
    const char* want;  // read in the local zone, written back with offset
  } cases[] = {
      {"2023-05-01T08:00:00Z", "2023-05-01 08:00:00.000 +08:00"},  // "Z" does not move the clock
      {"2023-05-01T08:00:00+01:00", "2023-05-01 08:00:00.000 +08:00"},
      {"2023-05-01T08:00:00.123Z", "2023-05-01 08:00:00.123 +08:00"},
      {"2023-05-01T08:00:00.123+08:00", "2023-05-01 08:00:00.123 +08:00"},
      {"2023-05-01 08:00:00.5", "2023-05-01 08:00:00.500 +08:00"},
      {"2023-05", "2023-05-01 00:00:00.000 +08:00"},
  };
  for (const auto& c : cases) {
    // The same text picks the layout and is read by it, because a copied "+01:00" fits only a text
    // with that tail.
    auto t = ConvertStringToTime(FormatTimeFormat(c.data), c.data, Zone::Local());
    EXPECT_EQ(Format(*t, Layout("2006-01-02 15:04:05.000 -07:00")), c.want) << c.data;
  }
  // Sixteen characters still get the layout with seconds, so detection succeeds and reading
  // throws.
  EXPECT_THROW(ConvertStringToTime(FormatTimeFormat("2023-05-01 08:00"), "2023-05-01 08:00", Zone::Local()),
               std::runtime_error);
}

// A lone 6 is plain text, so "1/2/6" sets no year and reads as year 0, and "6/1/2" fails because
// it does not end in 6. In the last row the clock splits at ":" into four parts and yields
// nothing, yet the length of 25 still adds the offset.
TEST_F(TimeTextTest, CellLayouts) {
  struct Case {
    bool slash;
    const char* data;
    Layout want;
    const char* read;  // "" when reading must fail
  } cases[] = {
      {true, "1/2/06 9:05", Layout("1/2/06 15:04"), "2006-01-02 09:05:00"},
      {true, "2023/1/2 9:05:03", Layout("2006/1/2 15:04:05"), "2023-01-02 09:05:03"},
      {true, "2023/1/2", Layout("2006/1/2 "), "2023-01-02 00:00:00"},
      {true, "12/31/2023", Layout("2006/01/02"), ""},
      {true, "12/31/2023 1:00", Layout("01/02/ 15:04"), ""},
      {true, "2023/1/2 9:05:03 +0800", Layout(" "), ""},
      {true, "6/1/2", Layout("1/2/6 "), ""},  // a one-digit year only fits the digit 6 itself
      {true, "1/2/6", Layout("1/2/6 "), "0000-01-02 00:00:00"},
      {true, "2023/05/01T08:00:00Z", Copied("2006/01/02T15:04:05", "Z"), "2023-05-01 08:00:00"},
      {false, "01-02-06", Layout("01-02-06 "), "2006-01-02 00:00:00"},
      {false, "2023-5-1 8:00:00", Layout("2006-1-2 15:04:05"), "2023-05-01 08:00:00"},
      {false, "2023-05-01T08:00:00Z", Copied("2006-01-02T15:04:05", "Z"), "2023-05-01 08:00:00"},
      {false, "2023-05-01 08:00:00.123", Layout("2006-01-02 15:04:"), ""},
      {false, "2023-05-01 08:00:00+08:00", Copied("2006-01-02 ", "+08:00"), ""},
  };
  for (const auto& c : cases) {
    Layout got = c.slash ? FormatTimeFormatSlash(c.data) : FormatTimeFormatMDY(c.data);
    EXPECT_EQ(got, c.want) << c.data << " gave " << got.String();
    // TryParse returns an empty optional for the rows that must be refused, where Parse would
    // throw.
    auto t = TryParse(got, c.data, Zone::Local());
    if (*c.read == 0) {
      EXPECT_FALSE(t.has_value()) << c.data;
    } else {
      ASSERT_TRUE(t.has_value()) << c.data;
      EXPECT_EQ(Format(*t, Layout(kDateTimeLayout)), c.read) << c.data;
    }
  }
}

TEST_F(TimeTextTest, SpanText) {
  struct Case {
    int64_t span;
    const char* want;
  } cases[] = {
      {0, ""},           {59, "59秒"},         {3600, "1小时"},
      {3661, "1小时1分1秒"}, {86460, "1天1分"}, {86400 + 3600 + 61, "1天1小时1分1秒"},
  };
  // For 86460 the hours are 86460 / 3600 % 24 = 0 and drop out, and the minutes are 1441 % 60 = 1.
  for (const auto& c : cases) EXPECT_EQ(GetFormatTimeSpanString(c.span), c.want) << c.span;
}

TEST_F(TimeTextTest, UTCView) {
  Time local = Time::Date(2023, 5, 1, 8, 0, 0, 0, Zone::Local());
  Time utc = GetUTCTimeNow(local);
  // Times compare by instant, so these are equal although their clocks show 00:00 and 08:00.
  EXPECT_EQ(utc, local);
  EXPECT_EQ(utc.zone().Name(), "UTC");
  EXPECT_EQ(Format(utc, Layout(kDateTimeLayout)), "2023-05-01 00:00:00");
}

TEST_F(TimeTextTest, DocumentTimeText) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Time::Date(2023, 5, 1, 8, 0, 0, 0, Zone::Local()), "2023-05-01T08:00:00+08:00"},
      {Time::Date(2023, 5, 1, 0, 0, 0, 500000000, Zone::UTC()), "2023-05-01T00:00:00.5Z"},
      {Time::Date(2023, 5, 1, 0, 0, 0, 123456789, Zone::Fixed("", -3 * 3600 - 1800)),
       "2023-05-01T00:00:00.123456789-03:30"},
      {Time(), "0001-01-01T00:00:00Z"},
  };
  // Both directions are checked: 500000000 ns is written as ".5" and must read back as the same
  // instant.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.want);
    Time back = ParseRFC3339(c.want);
    EXPECT_EQ(back, c.t) << c.want;
    EXPECT_EQ(FormatRFC3339(back), c.want);  // the offset survives the round trip
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z").IsZero());
  // In turn: a blank in place of "T", no offset, a day that February lacks, and no text at all.
  for (const char* bad : {"2023-05-01 08:00:00", "2023-05-01T08:00:00", "2023-02-30T00:00:00Z", ""}) {
    EXPECT_THROW(ParseRFC3339(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace util::timex
