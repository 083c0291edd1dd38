#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/json/number.h"

namespace json {
namespace {

struct NumberCase {
  double in;
  const char* json;   // FormatDouble / Marshal
  const char* plain;  // FormatPlainDouble
};

TEST(FormatDoubleTest, ShortestFormWithExponentOnlyOutsidePlainRange) {
  const NumberCase cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {1, "1", "1"},
      {1.5, "1.5", "1.5"},
      {-2.25, "-2.25", "-2.25"},
      {0.1, "0.1", "0.1"},
      {0.000001, "0.000001", "0.000001"},
      {1e-7, "1e-7", "0.0000001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {-1e-7, "-1e-7", "-0.0000001"},
      {123456789, "123456789", "123456789"},
      {1e20, "100000000000000000000", "100000000000000000000"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1.2345e21, "1.2345e+21", "1234500000000000000000"},
      {1e100, "1e+100", nullptr},
      {5e-324, "5e-324", nullptr},
      {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992", "9007199254740992"},
      {4503599627370497.0, "4503599627370497", "4503599627370497"},
      {-123456.0, "-123456", "-123456"},
      {1e15, "1000000000000000", "1000000000000000"},
      {123456789012345680000.0, "123456789012345680000", "123456789012345680000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(FormatDouble(c.in), c.json);
    EXPECT_EQ(Marshal(value(c.in)), c.json);
    if (c.plain) {
      EXPECT_EQ(FormatPlainDouble(c.in), c.plain);
    }
    // Every text reads back to the same double, -0 keeping its sign.
    double back = Parse(c.json).to_number<double>();
    EXPECT_EQ(back, c.in);
    EXPECT_EQ(std::signbit(back), std::signbit(c.in));
  }
  EXPECT_EQ(FormatPlainDouble(1e100), "1" + std::string(100, '0'));
}

// The shortest digits as the standard library's general conversion finds them, in the
// writer's notation; the reference for the writer's quicker path of short decimals.
std::string ReferenceDouble(double v) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  std::string_view sci(text, end - text);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  const int count = static_cast<int>(digits.size());
  if (exp < -6 || exp >= 21) {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    return out + (exp < 0 ? "e-" : "e+") + std::to_string(std::abs(exp));
  }
  const int point = exp + 1;
  if (point <= 0) return out + "0." + std::string(-point, '0') + digits;
  if (point >= count) return out + digits + std::string(point - count, '0');
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

TEST(FormatDoubleTest, ShortDecimalsAndRandomBitsMatchTheGeneralConversion) {
  std::mt19937_64 rng(20240501);
  std::vector<double> values;
  // Decimals of 1 to 17 significant digits over a wide range of scales, and their
  // neighbours one unit in the last place away.
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    const uint64_t mantissa = rng() % static_cast<uint64_t>(std::pow(10.0, digits));
    const int scale = static_cast<int>(rng() % 40) - 25;
    const double v = std::stod(std::to_string(mantissa) + "e" + std::to_string(scale)) * (rng() % 2 ? 1 : -1);
    values.push_back(v);
    values.push_back(std::nextafter(v, 1e300));
  }
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  int mismatches = 0;
  for (double v : values) {
    if (v == 0 || (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v))) continue;  // the integer path
    const std::string want = ReferenceDouble(v);
    if (FormatDouble(v) != want && ++mismatches <= 5) ADD_FAILURE() << want << " written as " << FormatDouble(v);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FormatDoubleTest, NonFiniteValuesHaveNoJsonForm) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(FormatDouble(v), std::invalid_argument);
    EXPECT_THROW(Marshal(array{1, v}), std::invalid_argument);
  }
  EXPECT_EQ(FormatPlainDouble(std::nan("")), "NaN");
  EXPECT_EQ(FormatPlainDouble(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(MarshalTest, IntegersStayIntegers) {
  const std::pair<value, const char*> cases[] = {
      {value(int64_t{0}), "0"},
      {value(int64_t{-42}), "-42"},
      {value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {value(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {value(int64_t{100000000000000000}), "100000000000000000"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(Marshal(v), text);
    value back = Parse(text);
    EXPECT_EQ(back, v) << text;
    EXPECT_EQ(back.kind(), v.kind()) << text;
  }
}

TEST(MarshalTest, StringEscapes) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"温度 ℃ 😀", "\"温度 ℃ 😀\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, an overlong form,
      // an encoded surrogate and a code point above U+10FFFF.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe6\xb8", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"end\xe6", R"("end\ufffd")"},
  };
  for (const auto& [in, text] : cases) {
    EXPECT_EQ(Marshal(value(in)), text) << in;
  }
}

// A byte-at-a-time statement of the string rules, to check the writer's block scanning
// on long strings where special bytes fall on every position of a block.
std::string ReferenceQuote(const std::string& s) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF && cont(at(1))) n = 2;
    else if (c >= 0xE0 && c <= 0xEF && cont(at(1)) && cont(at(2)) && !(c == 0xE0 && at(1) < 0xA0) &&
             !(c == 0xED && at(1) > 0x9F)) n = 3;
    else if (c >= 0xF0 && c <= 0xF4 && cont(at(1)) && cont(at(2)) && cont(at(3)) && !(c == 0xF0 && at(1) < 0x90) &&
             !(c == 0xF4 && at(1) > 0x8F)) n = 4;
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
      out += at(2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else if (n > 1) {
      out.append(s, i, n);
      i += n;
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
    }
  }
  return out + "\"";
}

TEST(MarshalTest, LongStringsMatchTheByteRules) {
  const std::string pieces[] = {"abcdefg", "x", "\"", "\\", "<", "&", "\n", std::string(1, '\0'), "\x1f", "\x7f",
                                "中", "é", "😀", "\u2028", "\xff", "\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf",
                                std::string(40, 'a')};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string s;
    size_t length = round < 250 ? rng() % 64 : 4000 + rng() % 300;  // short, and across a 4096-byte block
    while (s.size() < length) s += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(Marshal(value(s)), ReferenceQuote(s)) << round;
  }
}

// The writer copies runs of plain bytes at once and reads the last bytes of a text with
// overlapping loads: a special byte at every position of texts of every short length,
// and runs outside ASCII that break off or hold invalid bytes, also as keys.
TEST(MarshalTest, EscapeRunsAtEveryLengthAndPosition) {
  const std::string specials[] = {"\"", "<", std::string(1, '\0'), "\x1f", "\xff", "é", "\u2028",
                                  "中文字", "中\x80文", "\xe4\xb8", "\xf0\x9f\x98"};
  for (const std::string& special : specials) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::string s(length, 'a');
        for (size_t k = 0; k < length; ++k) s[k] = static_cast<char>('a' + k % 26);
        s.insert(at, special);
        std::string quoted = ReferenceQuote(s);
        ASSERT_EQ(Marshal(value(s)), quoted) << length << " " << at;
        ASSERT_EQ(Marshal(object{{s, 1}}), "{" + quoted + ":1}") << length << " " << at;
      }
    }
  }
  // Runs outside ASCII across the 4096-byte steps in which long texts are written.
  for (size_t before : {4093, 4094, 4095, 4096, 8190}) {
    std::string s = std::string(before, 'a') + "中文\xe4\xb8" + "中\x80文" + std::string(5, 'z');
    ASSERT_EQ(Marshal(value(s)), ReferenceQuote(s)) << before;
  }
}

// A text larger than the scratch area keeps is handed out as written: long strings (some
// escaping to six times their size, so the room reserved for them runs out), members after
// them, and a small document on the same thread afterwards, which must not see the old text.
TEST(MarshalTest, TextsLargerThanTheScratchAreaComeOutWhole) {
  const std::string plain(3 << 20, 'x');
  std::string escaped(1 << 20, 'y');
  for (size_t i = escaped.size() / 2; i < escaped.size(); i += 3) escaped[i] = '\x01';
  for (const std::string* text : {&plain, static_cast<const std::string*>(&escaped)}) {
    const std::string quoted = ReferenceQuote(*text);
    ASSERT_EQ(Marshal(value(*text)), quoted);
    ASSERT_EQ(Marshal(object{{"a", *text}, {"b", array{1, "z"}}}), R"({"a":)" + quoted + R"(,"b":[1,"z"]})");
    ASSERT_EQ(MarshalOrdered(array{*text, nullptr}), "[" + quoted + ",null]");
    std::string appended = "<";
    AppendMarshal(appended, value(*text));
    ASSERT_EQ(appended, "<" + quoted);
    ASSERT_EQ(Marshal(object{{"k", 1}}), R"({"k":1})");
  }
}

// Objects of the same size but other keys, written in turn on one thread, each come out
// in their own key order.
TEST(MarshalTest, EveryObjectSortsByItsOwnKeys) {
  const std::string pool[] = {"modelId", "modelIdx", "model", "modifyTime", "", "a", "ab", "a\xff",
                              "createTime", "creator", "createTimes", "B", "\xe4\xb8\xad", "z<", "12345678",
                              "123456789", "1234567"};
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> keys(std::begin(pool), std::end(pool));
    std::shuffle(keys.begin(), keys.end(), rng);
    keys.resize(round % 2 ? 5 : 3 + rng() % (keys.size() - 3));
    object o;
    for (size_t k = 0; k < keys.size(); ++k) o[keys[k]] = static_cast<int64_t>(k);
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::string expected = "{";
    for (const std::string& key : sorted) {
      if (expected.size() > 1) expected += ",";
      expected += ReferenceQuote(key) + ":" + std::to_string(o.at(key).as_int64());
    }
    expected += "}";
    ASSERT_EQ(Marshal(o), expected) << round;
    ASSERT_EQ(Marshal(o), expected) << round;  // again, now from the order kept
  }
}

TEST(MarshalTest, KeysAreEscapedAndSorted) {
  value v = Parse(R"({"b<":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"B":null,"":true})");
  EXPECT_EQ(Marshal(v), R"({"":true,"B":null,"a":{"y":[{"c":2,"d":1}],"z":1},"b\u003c":1})");
  EXPECT_EQ(MarshalOrdered(v), R"({"b\u003c":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"B":null,"":true})");
}

TEST(MarshalTest, SortsByBytesNotByLength) {
  object o;
  o["ab"] = 1;
  o["a"] = 2;
  o["\xe4\xb8\xad"] = 3;  // 中, bytes above every ASCII key
  o["Z"] = 4;
  EXPECT_EQ(Marshal(o), "{\"Z\":4,\"a\":2,\"ab\":1,\"\xe4\xb8\xad\":3}");
}

TEST(MarshalTest, LargeObjectsSortToo) {
  object o;
  for (int i = 99; i >= 0; --i) o[std::to_string(1000 + i)] = i;
  std::string text = Marshal(o);
  EXPECT_EQ(text.substr(0, 17), R"({"1000":0,"1001":)");
  EXPECT_EQ(text.substr(text.size() - 10), R"("1099":99})");
}

TEST(MarshalTest, EmptyContainersAndScalars) {
  EXPECT_EQ(Marshal(object()), "{}");
  EXPECT_EQ(Marshal(array()), "[]");
  EXPECT_EQ(Marshal(nullptr), "null");
  EXPECT_EQ(Marshal(array{true, false, nullptr, "", 0.5}), R"([true,false,null,"",0.5])");
}

// Members written beforehand take the place of the document's own members of their keys,
// or join them, and the whole is the text Marshal gives of the merged document.
TEST(MarshalTest, WrittenMembersMergeInKeyOrder) {
  const std::string user = R"({"id":"u1","name":"ann"})", site = R"({"id":"s1"})";
  struct Case {
    const char* doc;
    std::vector<WrittenMember> written;
    const char* merged;  // the document Marshal must agree with
  } cases[] = {
      {R"({"b":1,"user":"u1","a":2})", {{"user", &user}}, R"({"b":1,"user":{"id":"u1","name":"ann"},"a":2})"},
      {R"({"b":1})", {{"user", &user}, {"site", &site}}, R"({"b":1,"user":{"id":"u1","name":"ann"},"site":{"id":"s1"}})"},
      {R"({})", {{"user", &user}}, R"({"user":{"id":"u1","name":"ann"}})"},
      {R"({"z":[1,{"y":2,"x":3}],"<":"&"})", {}, R"({"z":[1,{"y":2,"x":3}],"<":"&"})"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    AppendMarshalWith(out, Parse(c.doc).as_object(), c.written);
    EXPECT_EQ(out, "[" + Marshal(Parse(c.merged))) << c.doc;
  }
}

TEST(ParseTest, RoundTripKeepsDocument) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x",null,true,{"b":{}}],"c":"\u003c\ufffd\u2028","n":18446744073709551615})",
      R"([[[[]]]])",
      R"("\ud83d\ude00")",
  };
  for (const char* text : texts) {
    value v = Parse(text);
    EXPECT_EQ(Parse(Marshal(v)), v) << text;
    EXPECT_EQ(Marshal(Parse(Marshal(v))), Marshal(v)) << text;
  }
}

// Every double written reads back bit for bit (the reader converts decimals exactly).
TEST(ParseTest, DoublesRoundTripExactly) {
  EXPECT_EQ(Parse("1.3927926388013963e-143").as_double(), 1.3927926388013963e-143);
  EXPECT_EQ(Parse("5.409760742964738e+124").as_double(), 5.409760742964738e+124);
  std::mt19937_64 bits(20240501);
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = bits();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = Marshal(array{d});
    double back = Parse(text).as_array()[0].to_number<double>();
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
  }
}

// Short decimals in every spelling read as the correctly rounded double: the reader keeps
// the tokenizer's own conversion only where it is exact, and converts the rest itself.
TEST(ParseTest, DecimalSpellingsReadAsTheCorrectlyRoundedDouble) {
  std::mt19937_64 rng(20261219);
  std::vector<std::string> texts = {"0.000125", "-0.0", "1.0132e5", "116.397128", "39.916527", "0.1", "0.3",
                                    "1e22", "1e23", "9007199254740993.0", "123456789012345.6", "1.5E-22"};
  for (int i = 0; i < 100000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 18);
    std::string mantissa = std::to_string(rng() % static_cast<uint64_t>(std::pow(10.0, digits)));
    const int point = static_cast<int>(rng() % (mantissa.size() + 1));
    std::string text = (rng() % 2 ? "-" : "") + (point == 0 ? "0" : mantissa.substr(0, point)) + "." +
                       (point == static_cast<int>(mantissa.size()) ? "0" : mantissa.substr(point));
    if (rng() % 2) text += (rng() % 2 ? "e" : "E") + std::to_string(static_cast<int>(rng() % 60) - 30);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double want;
    std::from_chars(text.data(), text.data() + text.size(), want);
    const double got = Parse(text).as_double();
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
  }
}

TEST(ParseTest, BadTextThrows) {
  for (const char* text : {"", "{", "[1,]", "{\"a\":1}x", "nul", "'a'", "{\"a\" 1}", "\"\xff\""}) {
    EXPECT_THROW(Parse(text), std::invalid_argument) << text;
  }
}

// A text that reads as a list is never turned away unread.
TEST(ParseTest, MayHoldArrayAgreesWithTheParse) {
  const struct {
    const char* text;
    bool may;
  } cases[] = {
      {"[1]", true},         {" \t\r\n[\"a\"]", true}, {"[bad", true},  {"[]x", true},
      {"p12", false},        {"", false},               {"   ", false}, {"{\"a\":[1]}", false},
      {"\"[1]\"", false},    {"\f[1]", false},          {"1", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(MayHoldArray(tc.text), tc.may) << tc.text;
    bool reads_as_list = false;
    try {
      reads_as_list = Parse(tc.text).is_array();
    } catch (const std::invalid_argument&) {
    }
    EXPECT_TRUE(!reads_as_list || MayHoldArray(tc.text)) << tc.text;
  }
}

TEST(ParseTest, NumbersBeyondTheDoubleRangeAreRefusedWithTheirPath) {
  struct Case {
    const char* text;
    const char* field;
  };
  for (const Case& c : {Case{"1e400", ""}, Case{R"({"order":1e400})", "order"}, Case{R"({"order":-1e400})", "order"},
                        Case{R"({"a":{"b":[1,2,{"c":17976931348623159e292}]}})", "a.b[2].c"},
                        Case{R"([[0],[1,-2.5e309]])", "[1][1]"}, Case{R"({"x":1,"y\u0062":[1e999]})", "yb[0]"},
                        Case{R"({"n":{"x":1},"after":1E+400})", "after"}}) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const NumberOutOfRange& e) {
      EXPECT_EQ(e.field(), c.field) << c.text;
    }
  }
  // NaN and infinity spellings are no JSON numbers at all.
  for (const char* text : {R"({"a":NaN})", R"({"a":Infinity})", R"({"a":-Infinity})", R"([inf])", R"({"a":-nan})"}) {
    EXPECT_THROW(Parse(text), std::invalid_argument) << text;
  }
  // At the edges of the range: the largest double reads, one too small for a double is the nearest.
  EXPECT_EQ(Parse("1.7976931348623157e308").as_double(), 1.7976931348623157e308);
  EXPECT_EQ(Parse("1e-400").as_double(), 0.0);
  EXPECT_TRUE(std::signbit(Parse("-1e-400").as_double()));
  EXPECT_EQ(Parse("4.9e-324").as_double(), 4.9e-324);
}

TEST(ParseTest, DuplicateKeysKeepTheLast) {
  EXPECT_EQ(Marshal(Parse(R"({"a":1,"b":3,"a":2})")), R"({"a":2,"b":3})");
}

TEST(ParseTest, NumbersToDoublesReachesEveryDepth) {
  value v = Parse(R"({"a":1,"b":[2,{"c":18446744073709551615}],"d":"3","e":1.5})");
  NumbersToDoubles(v);
  EXPECT_TRUE(v.at("a").is_double());
  EXPECT_EQ(v.at("b").at(0).as_double(), 2.0);
  EXPECT_EQ(v.at("b").at(1).at("c").as_double(), 18446744073709551615.0);
  EXPECT_TRUE(v.at("d").is_string());
  EXPECT_EQ(v.at("e").as_double(), 1.5);
}

TEST(ParseTest, DeepDocumentsRead) {
  std::string text = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(Marshal(Parse(text)), text);
}

}  // namespace
}  // namespace json
