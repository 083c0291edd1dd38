/*
 * Checks layouts, the texts written and read with them, and the arithmetic of Time::Date. Tables
 * of cases drive it: a notation becomes a Layout, then Format turns a Time into text, or TryParse
 * and Parse turn a text into a Time whose fields, Unix seconds or offset are compared. A text
 * without an offset takes that of the zone passed in, Shanghai or Berlin here. The last test
 * leaves parsing aside and feeds Time::Date fields outside their range, which either carry over or
 * throw.
 */
#include "lib/util/time_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace util::timex {

namespace {

const Zone kShanghai = Zone::Named("Asia/Shanghai");
const Zone kBerlin = Zone::Named("Europe/Berlin");

TEST(TimeLayoutTest, FormatsReferenceElements) {
  // 2023-02-05 14:07:09.120000000 in Shanghai (+08:00, CST); a Sunday, day 36 of the year.
  Time t = Time::Date(2023, 2, 5, 14, 7, 9, 120000000, kShanghai);
  struct Case {
    const char* layout;
    const char* want;
  } cases[] = {
      {"2006-01-02 15:04:05", "2023-02-05 14:07:09"},
      {"06/1/2 3:4:5 PM", "23/2/5 2:7:9 PM"},
      {"Jan January Mon Monday _2 002 __2", "Feb February Sun Sunday  5 036  36"},
      {"15:04:05.000", "14:07:09.120"},
      {"15:04:05.999", "14:07:09.12"},
      {"15:04:05,0", "14:07:09,1"},
      {"-07:00 -0700 -07 Z07:00 MST", "+08:00 +0800 +08 +08:00 CST"},
      {"2006x", "2023x"},  // plain text around elements stays
  };
  for (const auto& c : cases) EXPECT_EQ(Format(t, Layout(c.layout)), c.want) << c.layout;

  Time whole = Time::Date(2023, 2, 5, 0, 0, 0, 0, Zone::UTC());
  EXPECT_EQ(Format(whole, Layout("04:05.999Z07:00")), "00:00Z");  // no fraction, "Z" at offset 0
  EXPECT_EQ(Format(whole, Layout("3PM pm")), "12AM am");
}

TEST(TimeLayoutTest, NotationReadsBackAsWritten) {
  for (const char* notation :
       {"2006 06 01 1 Jan January 02 2 _2 002 __2 Mon Monday", "15 03 3 04 4 05 5 PM pm .000 ,999 .0 MST",
        "Z0700 Z07:00 Z07 Z070000 Z07:00:00 -0700 -07:00 -07 -070000 -07:00:00", "_2006 x.00y 6 7 T Z"}) {
    Layout layout(notation);
    EXPECT_EQ(layout.String(), notation);
    // Reading String() again gives an equal layout because nothing here was copied; a copied
    // "+01:00" would come back with a month element in it.
    EXPECT_EQ(Layout(layout.String()), layout);
  }
  // A fraction needs a non-digit after its run: ".0001" is plain "." and "00", then month "01".
  EXPECT_EQ(Layout("5.000").elements().size(), 2u);
  EXPECT_EQ(Layout("5.0001").elements().back().kind, Layout::Kind::kZeroMonth);
}

TEST(TimeLayoutTest, CopiedTextIsNeverAnElement) {
  Layout layout = Layout("2006-01-02T15:04:05").AppendCopied("+01:00");
  EXPECT_EQ(layout.elements().back().kind, Layout::Kind::kPlain);
  // The offset is matched as plain text and sets nothing. The clock stays 08:00 and gets
  // Shanghai's +08:00, so the instant is 00:00 UTC, seven hours before the 07:00 UTC that the text
  // names.
  Time t = Parse(layout, "2023-05-01T08:00:00+01:00", kShanghai);
  Civil c = t.Fields();
  EXPECT_EQ(c.month, 5);
  EXPECT_EQ(c.hour, 8);
  EXPECT_EQ(c.offset.seconds, 8 * 3600);
  // The same notation read as elements would take "01" for a month.
  EXPECT_NE(Layout("2006-01-02T15:04:05+01:00"), layout);
}

TEST(TimeLayoutTest, ReadsTexts) {
  struct Case {
    const char* layout;
    const char* text;
    int year, month, day, hour, minute, second, nanosecond;
  } cases[] = {
      {"2006-01-02 15:04:05", "2023-05-01 08:09:10", 2023, 5, 1, 8, 9, 10, 0},
      {"2006-1-2 15:4:5", "2023-5-1 8:9:7", 2023, 5, 1, 8, 9, 7, 0},
      {"15:04", "9:05", 0, 1, 1, 9, 5, 0, 0},          // missing fields: year 0, January, day 1
      {"06", "69", 1969, 1, 1, 0, 0, 0, 0},            // two-digit years pivot at 69
      {"06", "68", 2068, 1, 1, 0, 0, 0, 0},
      {"2006-01-02 15:04:05", "2023-05-01 08:00:00.5", 2023, 5, 1, 8, 0, 0, 500000000},  // fraction after seconds
      {"2006-01-02 15:04:05", "2023-05-01 08:00:00,25", 2023, 5, 1, 8, 0, 0, 250000000},
      {"15:04:05.000", "08:00:00,123", 0, 1, 1, 8, 0, 0, 123000000},
      {"15:04:05.999", "08:00:00", 0, 1, 1, 8, 0, 0, 0},
      {"15:04:05.999", "08:00:00.12345678912", 0, 1, 1, 8, 0, 0, 123456789},  // digits past nine are dropped
      {"15:04:05", "08:00:00.5000000009", 0, 1, 1, 8, 0, 0, 500000000},
      {"2006/1/2 ", "2023/1/2", 2023, 1, 2, 0, 0, 0, 0},            // a blank matches the end
      {"2006-01-02 15:04", "2023-05-01   09:30", 2023, 5, 1, 9, 30, 0, 0},  // blanks collapse
      {"Jan 2 2006 3:04PM", "feb 29 2024 12:15AM", 2024, 2, 29, 0, 15, 0, 0},
      {"2006 002", "2024 366", 2024, 12, 31, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ParseFailure failure;
    auto t = TryParse(Layout(c.layout), c.text, kShanghai, &failure);
    // ASSERT leaves the test at once, because t is dereferenced next and doing that on an empty
    // optional is undefined behaviour.
    ASSERT_TRUE(t.has_value()) << c.layout << " / " << c.text << ": " << failure.message;
    Civil f = t->Fields();
    EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanosecond}),
              std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond}))
        << c.layout << " / " << c.text;
  }
}

TEST(TimeLayoutTest, RefusesTextsThatDoNotFit) {
  struct Case {
    const char* layout;
    const char* text;
    // Only a part of the message, so the wording around it can change. "2023-13-01" has the right
    // digits but names no month, while "2023-5-01" already fails on its shape.
    const char* reason;
  } cases[] = {
      {"2006-01-02", "2023-02-29", "day out of range"},   // not a leap year
      {"2006-01-02", "2023-04-31", "day out of range"},
      {"2006-01-02", "2023-13-01", "month out of range"},
      {"15:04", "24:00", "hour out of range"},
      {"15:04", "23:60", "minute out of range"},
      {"2006-01-02", "2023-05-01 08:00", "extra text"},
      {"2006-01-02 15:04:05", "2023-05-01 08:00", "text missing"},
      {"2006-01-02", "2023-5-01", "cannot parse"},         // 01 wants exactly two digits
      {"2006", "23", "cannot parse"},                      // 2006 wants exactly four digits
      {"15:04:05.000", "08:00:00.12", "cannot parse"},     // exactly three digits
      {"2006-01-02 15:04", "2023-05-0109:30", "cannot parse"},
  };
  for (const auto& c : cases) {
    ParseFailure failure;
    EXPECT_FALSE(TryParse(Layout(c.layout), c.text, kShanghai, &failure).has_value()) << c.text;
    EXPECT_NE(failure.message.find(c.reason), std::string::npos) << c.text << ": " << failure.message;
  }
  EXPECT_THROW(Parse(Layout("2006"), "x", kShanghai), std::runtime_error);
}

TEST(TimeLayoutTest, OffsetsInTheTextSetTheInstant) {
  struct Case {
    const char* text;
    // The three texts name one instant, 08:00 UTC: 16:00 less 8 hours, and 03:00 plus 5 hours.
    // Only the offset and zone of the result differ.
    int64_t unix;
    int offset;
    const char* zone_name;
  } cases[] = {
      {"2023-05-01T08:00:00Z", 1682928000, 0, "UTC"},
      {"2023-05-01T16:00:00+08:00", 1682928000, 8 * 3600, "Asia/Shanghai"},  // the zone's own offset keeps it
      {"2023-05-01T03:00:00-05:00", 1682928000, -5 * 3600, ""},
  };
  for (const auto& c : cases) {
    Time t = Parse(Layout("2006-01-02T15:04:05Z07:00"), c.text, kShanghai);
    EXPECT_EQ(t.Unix(), c.unix) << c.text;
    EXPECT_EQ(t.Fields().offset.seconds, c.offset) << c.text;
    EXPECT_EQ(t.zone().Name(), c.zone_name) << c.text;
  }
}

// In March, 02:30 taken at +01:00 is 01:30 UTC, half an hour past the shift at 01:00 UTC, so the
// same instant shows as 03:30 in Berlin.
TEST(TimeLayoutTest, WallClockInZonesWithShifts) {
  // 2023-03-26 02:30 does not exist in Berlin (clocks go 02:00 -> 03:00); 2023-10-29 02:30
  // happens twice. Both take the offset in force before the shift.
  EXPECT_EQ(Parse(Layout("2006-01-02 15:04"), "2023-03-26 02:30", kBerlin).Unix(), 1679794200);
  // The first pass through 02:30 counts, at +02:00, which is 00:30 UTC; the second pass would be
  // 3600 seconds later.
  EXPECT_EQ(Parse(Layout("2006-01-02 15:04"), "2023-10-29 02:30", kBerlin).Unix(), 1698539400);
  EXPECT_EQ(Format(Parse(Layout("2006-01-02 15:04"), "2023-07-01 12:00", kBerlin), Layout("MST -07:00")),
            "CEST +02:00");
}

TEST(TimeLayoutTest, ZoneElementsWriteAndRead) {
  // The half hour shows whether the sign covers the minutes too: -12600 seconds, not -9000.
  const Zone minus0330 = Zone::Fixed("", -(3 * 3600 + 30 * 60));
  Time west = Time::Date(2023, 5, 1, 8, 0, 0, 0, minus0330);
  Time utc = Time::Date(2023, 5, 1, 8, 0, 0, 0, Zone::UTC());
  struct Case {
    const char* element;
    const char* west_text;
    const char* utc_text;
  } cases[] = {
      {"-07:00", "-03:30", "+00:00"},       {"-0700", "-0330", "+0000"},      {"-07", "-03", "+00"},
      {"-07:00:00", "-03:30:00", "+00:00:00"}, {"-070000", "-033000", "+000000"},
      {"Z07:00", "-03:30", "Z"},            {"Z0700", "-0330", "Z"},          {"Z07:00:00", "-03:30:00", "Z"},
      {"Z070000", "-033000", "Z"},
  };
  for (const auto& c : cases) {
    Layout layout = Layout("2006-01-02 15:04 ").Append(Layout(c.element));
    EXPECT_EQ(Format(west, layout), std::string("2023-05-01 08:00 ") + c.west_text) << c.element;
    EXPECT_EQ(Format(utc, layout), std::string("2023-05-01 08:00 ") + c.utc_text) << c.element;
    // Read in Shanghai on purpose: an offset that was skipped would leave +08:00 and move the
    // instant by eight hours.
    EXPECT_EQ(Parse(layout, Format(utc, layout), kShanghai), utc) << c.element;
    // The hours-only forms write west as -03 and lose 30 minutes, so it cannot come back equal.
    // The string_view makes == compare characters; two const char* would compare addresses.
    if (std::string_view(c.element) != "-07" && std::string_view(c.element) != "Z07") {
      EXPECT_EQ(Parse(layout, Format(west, layout), kShanghai), west) << c.element;
    }
  }
  // Hours-only forms cannot hold the half hour.
  EXPECT_EQ(Parse(Layout("2006-01-02 15:04 -07"), "2023-05-01 08:00 -03", kShanghai).Unix(), west.Unix() - 1800);
  EXPECT_FALSE(TryParse(Layout("15:04 -07:00"), "08:00 +0800", kShanghai).has_value());
  EXPECT_FALSE(TryParse(Layout("15:04 -07:00"), "08:00 Z", kShanghai).has_value());  // "Z" only in Z forms
}

TEST(TimeLayoutTest, AlternatingIntervalsOfAZone) {
  // Summer and winter times in turn, and the shift days, read and written correctly
  // whatever was looked up just before.
  struct Case {
    // The rows at a shift are the nearest minutes that are neither skipped nor doubled. In March,
    // 01:59 +01:00 and 03:00 +02:00 are one minute apart; in October, 01:59 +02:00 and 03:00
    // +01:00 are two hours and one minute apart.
    const char* text;
    const char* offset;
  } cases[] = {
      {"2023-07-01 12:00", "+02:00"}, {"2023-01-15 12:00", "+01:00"}, {"2023-03-26 01:59", "+01:00"},
      {"2023-03-26 03:00", "+02:00"}, {"2023-10-29 01:59", "+02:00"}, {"2023-10-29 03:00", "+01:00"},
      {"2023-07-02 12:00", "+02:00"}, {"2023-03-25 12:00", "+01:00"}, {"2023-03-27 12:00", "+02:00"},
  };
  // In the second round the first row follows the last one, so it too is looked up after another
  // time.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      Time t = Parse(Layout("2006-01-02 15:04"), c.text, kBerlin);
      EXPECT_EQ(Format(t, Layout("2006-01-02 15:04 -07:00")), std::string(c.text) + " " + c.offset) << c.text;
    }
  }
}

TEST(TimeValueTest, DateCarriesFieldsOver) {
  struct Case {
    // Month 0 is December of the year before, so month -11 of 2023 is January 2022, and hour -1 of
    // its first day falls in 2021.
    int year, month, day, hour;
    const char* want;
  } cases[] = {
      {2023, 13, 1, 0, "2024-01-01 00"},
      {2024, 3, 0, 0, "2024-02-29 00"},  // day 0 is the last day of the month before
      {2023, 0, 1, 0, "2022-12-01 00"},
      {2023, 1, 31, 24, "2023-02-01 00"},
      {2023, -11, 1, -1, "2021-12-31 23"},
  };
  for (const auto& c : cases) {
    Time t = Time::Date(c.year, c.month, c.day, c.hour, 0, 0, 0, kShanghai);
    EXPECT_EQ(Format(t, Layout("2006-01-02 15")), c.want);
  }
  // A month after 31 January is 31 February; 2024 has 29 days there, so the two days left over run
  // into March.
  Time jan31 = Time::Date(2024, 1, 31, 0, 0, 0, 0, kShanghai);
  EXPECT_EQ(Format(jan31.AddDate(0, 1, 0), Layout("2006-01-02")), "2024-03-02");
  EXPECT_THROW(Time::Date(32768, 1, 1, 0, 0, 0, 0, kShanghai), std::out_of_range);
  // Values this large must be caught before they are added up, since signed overflow is undefined
  // behaviour in C++.
  EXPECT_THROW(Time::Date(2023, 1, 1, 0, 0, INT64_MAX, 0, kShanghai), std::out_of_range);
  EXPECT_THROW(Time::Date(2023, INT64_MIN, 1, 0, 0, 0, 0, kShanghai), std::out_of_range);
  EXPECT_EQ(Format(Time::Date(2023, 1, 1, 0, 0, 0, -1, kShanghai), Layout("2006-01-02 15:04:05.000000000")),
            "2022-12-31 23:59:59.999999999");
  // The zero time lies in year 1, whereas a bare clock text such as "9:05" reads as year 0, so the
  // two differ.
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Format(Time(), Layout("2006-01-02T15:04:05Z07:00")), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace util::timex
