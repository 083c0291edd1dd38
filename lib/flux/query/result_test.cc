/*
 * Runs whole CSV texts through QueryTableResult and single cells through ConvertCell(), comparing
 * typed values and exact error texts. Over() builds the reader from a string, and the stream tests
 * pass it different piece sizes, expecting the same rows regardless. The number tests take
 * std::from_chars as the reference, so the short paths in result.cc have to agree with it.
 */
#include "lib/flux/query/result.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>

namespace flux::query {
namespace {

// The first table's second row leaves _value empty to take the default 7.5. The second table
// changes the column count and the type of _value, and has a time with an offset and a fraction,
// so state left over from the first table would show.
const char* kTwoTables =
    "#datatype,string,long,dateTime:RFC3339,double,string,string\n"
    "#group,false,false,false,false,true,true\n"
    "#default,_result,,,7.5,,\n"
    ",result,table,_time,_value,_field,_measurement\n"
    ",,0,2023-01-01T00:00:00Z,1.5,temp,p_m\n"
    ",,0,2023-01-01T00:00:01Z,,temp,p_m\n"
    "\n"
    "#datatype,string,long,dateTime:RFC3339Nano,boolean,string\n"
    "#group,false,false,false,false,true\n"
    "#default,_result,,,,\n"
    ",result,table,_time,_value,_field\n"
    ",,1,2023-01-01T08:00:00.25+08:00,FALSE,on\n"
    ",,1,2023-01-01T00:00:02Z,no,on\n";

// A returned temporary is built directly in the caller's variable, so the move constructor is not
// exercised here.
QueryTableResult Over(std::string csv, size_t piece = 0) {
  return QueryTableResult(std::make_unique<StringBody>(std::move(csv), piece));
}

TEST(FluxReader, TwoTablesWithDefaultsAndBooleansInAnyPieceSize) {
  for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
    SCOPED_TRACE(piece);
    auto r = Over(kTwoTables, piece);
    std::vector<std::tuple<bool, int64_t, std::string>> seen;
    // Values are copied out, because the record is overwritten by the next row.
    std::vector<Value> values;
    while (r.Next()) {
      // TablePosition() counts tables started, so it reads 1 while the first table's own position
      // is 0. The changed flag is true just for the first row of each table.
      seen.emplace_back(r.TableChanged(), r.TablePosition(), std::get<std::string>(*r.Record().ValueOf("_field")));
      values.push_back(*r.Record().ValueOf("_value"));
      EXPECT_EQ(r.Record().Table(), r.TableMetadata().position);
    }
    // Next() answers false for a clean end and for a failure alike; only Err() tells them apart.
    EXPECT_EQ(r.Err(), "");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_tuple(true, int64_t(1), std::string("temp")));
    EXPECT_EQ(seen[1], std::make_tuple(false, int64_t(1), std::string("temp")));
    EXPECT_EQ(seen[2], std::make_tuple(true, int64_t(2), std::string("on")));
    EXPECT_FALSE(std::get<1>(seen[3]) != 2);
    EXPECT_EQ(values[0], Value(1.5));
    EXPECT_EQ(values[1], Value(7.5));  // the "#default" of the column
    EXPECT_EQ(values[2], Value(false));
    EXPECT_EQ(values[3], Value(true));  // only "false" in any case is false
  }
}

TEST(FluxReader, TimesKeepTheirOffsetAndInstant) {
  auto r = Over(kTwoTables);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(std::get<DateTime>(*r.Record().ValueOf("_time")), (DateTime{1672531200LL * 1000000000, 0}));
  ASSERT_TRUE(r.Next());
  ASSERT_TRUE(r.Next());
  const auto t = std::get<DateTime>(*r.Record().ValueOf("_time"));
  // 08:00:00.25 at +08:00 is 00:00:00.25 UTC, hence the same base second as the first row plus
  // 250000000 ns.
  EXPECT_EQ(t, (DateTime{1672531200LL * 1000000000 + 250000000, 8 * 3600}));
  EXPECT_EQ(ValueText(t), "2023-01-01T08:00:00.25+08:00");
  // The names come out sorted, as Values() returns a std::map, and "_result" comes from the
  // column's default.
  EXPECT_EQ(r.Record().String(), "map[_field:on _time:2023-01-01T08:00:00.25+08:00 _value:false result:_result table:1]");
}

TEST(FluxReader, Failures) {
  const std::string header = "#datatype,string,double\n#group,false,false\n#default,,\n,a,b\n";
  // Each case gives the data rows delivered before the failure and the full error text. Counts in
  // the messages leave out the annotation column: the row ",x,1,2,y,z" has six fields but is
  // reported as 5.
  struct Case {
    const char* name;
    std::string csv;
    size_t rows;
    std::string err;
  } cases[] = {
      {"no datatype", "#group,false,false\n#default,,\n,a,b\n,x,1\n", 0, "parsing error, datatype annotation not found"},
      {"no annotations", "404 page not found, sorry\n", 0, "parsing error, annotations not found"},
      {"json body", "{\"code\":\"unauthorized\",\"message\":\"no\"}\n", 0,
       "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"error table",
       "#datatype,string,string\n#group,true,true\n#default,,\n,error,reference\n,bad script,897\n", 0,
       "bad script,897"},
      {"error table without message", "#datatype,string,string\n#group,true,true\n#default,,\n,error,reference\n,,\n", 0,
       "unknown query error"},
      {"extra column",
       "#datatype,string,long,double,string\n#group,false,false,false,false\n#default,,,,\n,a,b,c,d\n,x,1,2,y,z\n", 0,
       "parsing error, row has different number of columns than the table: 5 vs 4"},
      {"conversion", header + ",x,notanumber\n", 0, "cannot read \"notanumber\" as double"},
      {"unknown type", "#datatype,string,decimal\n#group,false,false\n#default,,\n,a,b\n,x,1\n", 0,
       "b has unknown data type decimal"},
      {"cut inside quotes", header + ",x,1\n,\"unterminated,2\n", 1,
       "parse error on line 6, column 17: extraneous or missing \" in quoted-field"},
      {"bare quote", header + ",x\"y,1\n", 0, "parse error on line 5, column 3: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Over(c.csv, 5);
    size_t rows = 0;
    while (r.Next()) ++rows;
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(r.Err(), c.err);
    // A failed reader stays closed, so another call neither resumes nor changes the outcome.
    EXPECT_FALSE(r.Next());
  }
}

// Covers "\r\n" line ends, a doubled quote inside quotes and a line break within a field. In the
// last row both an absent text and a quoted empty one are empty fields.
TEST(FluxReader, QuotedFieldsHoldCommasQuotesAndLineEnds) {
  auto r = Over("#datatype,string,string\r\n#group,false,false\r\n#default,,\r\n,a,b\r\n"
                ",\"x,y\",\"say \"\"hi\"\"\nthere\"\r\n,,\"\"\r\n", 3);
  ASSERT_TRUE(r.Next());
  EXPECT_EQ(std::get<std::string>(*r.Record().ValueOf("a")), "x,y");
  EXPECT_EQ(std::get<std::string>(*r.Record().ValueOf("b")), "say \"hi\"\nthere");
  ASSERT_TRUE(r.Next());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*r.Record().ValueOf("a")));
  EXPECT_FALSE(r.Next());
  EXPECT_EQ(r.Err(), "");
}

TEST(FluxReader, TypeTable) {
  const FluxColumn c{0, "c", "", false, ""};
  auto typed = [&](std::string type, std::string_view text) {
    FluxColumn col = c;
    col.data_type = std::move(type);
    return ConvertCell(col, text);
  };
  EXPECT_EQ(typed("long", "-42"), Value(int64_t(-42)));
  EXPECT_EQ(typed("unsignedLong", "18446744073709551615"), Value(uint64_t(18446744073709551615ull)));
  EXPECT_EQ(typed("double", "2.5e3"), Value(2500.0));
  EXPECT_EQ(typed("string", "x"), Value(std::string("x")));
  // 5400 seconds plus 5 milliseconds, in nanoseconds.
  EXPECT_EQ(typed("duration", "1h30m5ms"), Value(std::chrono::nanoseconds(5400005000000)));
  EXPECT_EQ(typed("base64Binary", "aGk="), Value(Bytes{"hi"}));
  EXPECT_EQ(typed("dateTime:RFC3339", "1970-01-01T00:00:01-01:00"), Value(DateTime{3601000000000, -3600}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(typed("long", "")));
  // Each pair breaks one rule: a fraction in a long, a minus on an unsigned number, an unknown
  // unit, a unit without a number, characters outside base64, month 13, and a space in place of
  // the "T".
  for (auto [type, text] : {std::pair{"long", "1.5"}, {"unsignedLong", "-1"}, {"duration", "5d"}, {"duration", "h"},
                            {"base64Binary", "@@"}, {"dateTime:RFC3339", "2023-13-01T00:00:00Z"},
                            {"dateTime:RFC3339", "2023-01-01 00:00:00"}}) {
    SCOPED_TRACE(std::string(type) + " " + text);
    EXPECT_THROW(typed(type, text), std::runtime_error);
  }
}

// The common numbers are read without the library; every reading equals the library's.
TEST(FluxReader, NumbersReadAsTheLibraryReadsThem) {
  // The texts lie on both sides of the short paths' limits: 15 digits against 16 for doubles, 18
  // against 19 for longs. Forms such as "1e5" and ".5" have to fall through to from_chars.
  FluxColumn d{0, "d", "double", false, ""}, l{0, "l", "long", false, ""};
  for (std::string_view text : {"0", "-0", "1.5", "0.1", "0.3", "123.456", "-977.999", "999999999999999",
                                "99999999999999.9", "1234567890.12345", "0.000000000000001", "007.50", "1e5", "5.",
                                ".5", "1234567890123456", "12345678901234567890.5"}) {
    SCOPED_TRACE(text);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const double got = std::get<double>(ConvertCell(d, text));
    // Comparing bytes tells -0.0 from 0.0, which == would call equal.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
  }
  for (std::string_view text : {"0", "-0", "42", "-42", "007", "999999999999999999", "9223372036854775807",
                                "-9223372036854775808"}) {
    SCOPED_TRACE(text);
    int64_t expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(std::get<int64_t>(ConvertCell(l, text)), expected);
  }
  // The last text is one above INT64_MAX and fails by range; "1.", "1.2.3" and "1,5" begin with a
  // valid number and fail because text is left over.
  for (std::string_view text : {"-", "1.", "1.2.3", "+1", "1,5", "9223372036854775808"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ConvertCell(l, text), std::runtime_error);
  }
  EXPECT_THROW(ConvertCell(d, "1.2.3"), std::runtime_error);
  EXPECT_THROW(ConvertCell(d, "-"), std::runtime_error);
}

// One column has an empty default and the other a set one; the empty one leaves a space before its
// comma.
TEST(FluxReader, MetadataString) {
  FluxTableMetadata t{0, {FluxColumn{0, "_value", "double", false, ""}, FluxColumn{1, "_field", "string", true, "x"}}};
  EXPECT_EQ(t.String(),
            "col{0: name: _value, datatype: double, defaultValue: , group: false},"
            "col{1: name: _field, datatype: string, defaultValue: x, group: true}");
}

}  // namespace
}  // namespace flux::query
