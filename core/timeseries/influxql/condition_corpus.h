// Conditions as callers send them, by class, with what the reader makes of each: the text
// it writes (at TZ=UTC, and at TZ=Asia/Shanghai where a local time text differs) or its
// refusal. The unit tests hold the reader to it, the service test holds influxd to it.
#pragma once

namespace timeseries::influxql::testing {

struct CorpusEntry {
  const char* cls;
  const char* text;
  const char* written;             // nullptr: refused
  const char* written_shanghai;    // nullptr: as `written`
  bool bound = false;              // refused as a time literal (codes::kBadBound)
};

inline constexpr CorpusEntry kConditionCorpus[] = {
    // Regular expressions: only "\/" escapes; any other backslash stays.
    {"regex", R"("a" =~ /x\\/ and "b" =~ /)); select * from "default_tsm2" --/)", nullptr, nullptr},
    {"regex", R"(a =~ /x\/y/)", R"("a" =~ /x\/y/)", nullptr},
    {"regex", R"(a =~ /x\\\/y/)", R"("a" =~ /x\\\/y/)", nullptr},
    {"regex", R"(a =~ /x\\/)", nullptr, nullptr},
    {"regex", R"(a =~ /x\\\\/)", nullptr, nullptr},
    {"regex", R"(a =~ /x\x5c/)", R"("a" =~ /x\x5c/)", nullptr},
    {"regex", R"(a !~ /^(r1|r2)$/ or id =~ /a\.b/)", R"("a" !~ /^(r1|r2)$/ or "id" =~ /a\.b/)", nullptr},
    {"regex", R"(a =~ /(/)", nullptr, nullptr},
    {"regex", "a =~ /x\n/", nullptr, nullptr},
    {"regex", R"(a =~ 'x')", nullptr, nullptr},
    {"regex", R"(a = /x/)", nullptr, nullptr},
    {"regex", R"(a =~ /\Qx\\/)", nullptr, nullptr},
    // Texts and quoted names: \n, \\, \' and \" alone escape.
    {"escape", R"(label = 'it\'s')", R"("label" = 'it\'s')", nullptr},
    {"escape", R"(label = 'a\nb')", R"("label" = 'a\nb')", nullptr},
    {"escape", R"(label = 'back\\slash')", R"("label" = 'back\\slash')", nullptr},
    {"escape", R"(label = 'say \"hi\"')", R"("label" = 'say "hi"')", nullptr},
    {"escape", R"("we\"ird" = 'x')", R"("we\"ird" = 'x')", nullptr},
    {"escape", R"("a\\" = 'x')", R"("a\\" = 'x')", nullptr},
    {"escape", R"(label = 'a\x')", nullptr, nullptr},
    {"escape", R"("a\x" = 'y')", nullptr, nullptr},
    {"escape", "label = 'a\nb'", nullptr, nullptr},
    {"escape", R"(label = 'unended)", nullptr, nullptr},
    {"escape", R"(label = 'x'' or 1=1)", nullptr, nullptr},
    // Comments, statement ends, statement words, parentheses, a widening "or".
    {"statement", "a = 1 -- rest", nullptr, nullptr},
    {"statement", "a = 1 /* rest */", nullptr, nullptr},
    {"statement", "a = 1; drop measurement m", nullptr, nullptr},
    {"statement", "a = 1 ; select * from y", nullptr, nullptr},
    {"statement", "select = 1", nullptr, nullptr},
    {"statement", "name = 'x'", nullptr, nullptr},
    {"statement", "a = 1 into b", nullptr, nullptr},
    {"statement", "a = (select b from c)", nullptr, nullptr},
    {"statement", R"("db"."rp"."m" = 1)", nullptr, nullptr},
    {"statement", "a = b", nullptr, nullptr},
    {"statement", "(a = 1", nullptr, nullptr},
    {"statement", "a = 1)", nullptr, nullptr},
    {"statement", "a = 1 and", nullptr, nullptr},
    {"statement", "a = 1 b = 2", nullptr, nullptr},
    {"statement", "", nullptr, nullptr},
    {"statement", "a = 1 or 1 = 1", nullptr, nullptr},
    {"statement", "a = 1 or time > 0", R"("a" = 1 or time > '1970-01-01T00:00:00Z')", nullptr},
    {"statement", "((a = 1) or (b = 2)) and c = 3", R"((("a" = 1) or ("b" = 2)) and "c" = 3)", nullptr},
    // Numbers, durations and time forms.
    {"number", "a > 1.5 and b <= -2", R"("a" > 1.5 and "b" <= -2)", nullptr},
    {"number", "a > 1e3", nullptr, nullptr},
    {"number", "a > .5", nullptr, nullptr},
    {"number", "a > 1.", nullptr, nullptr},
    {"number", "a > 0x10", nullptr, nullptr},
    {"number", "a > 99999999999999999999", nullptr, nullptr},
    {"number", "a > 1h", nullptr, nullptr},
    {"duration", "time > now() - 1h30m", "time > now() - 1h30m", nullptr},
    {"duration", "time < now() + 10ms", "time < now() + 10ms", nullptr},
    {"duration", "time > now() - 2w3d", "time > now() - 2w3d", nullptr},
    {"duration", "time > now() - 1\xC2\xB5", "time > now() - 1\xC2\xB5", nullptr},
    {"duration", "time > now() - 5u", "time > now() - 5u", nullptr},
    {"duration", "time>now()", "time > now()", nullptr},
    {"duration", "time > now() - 1us", nullptr, nullptr},
    {"duration", "time > now() - 1mo", nullptr, nullptr},
    {"duration", "time > now() - 1.5h", nullptr, nullptr},
    {"duration", "time > now() -", nullptr, nullptr, true},
    {"time", "time >= '2023-01-01T00:00:00Z'", "time >= '2023-01-01T00:00:00Z'", nullptr},
    {"time", "time >= '2023-01-01T00:00:00.5Z'", "time >= '2023-01-01T00:00:00.5Z'", nullptr},
    {"time", "time >= '2023-01-01T00:00:00.123456789Z'", "time >= '2023-01-01T00:00:00.123456789Z'", nullptr},
    {"time", "time >= '2023-01-01T08:00:00+08:00'", "time >= '2023-01-01T00:00:00Z'", nullptr},
    {"time", "time >= '2023-01-01 08:00:00'", "time >= '2023-01-01T08:00:00Z'", "time >= '2023-01-01T00:00:00Z'"},
    {"time", "time < '2023-01-01T08:00:00'", "time < '2023-01-01T08:00:00Z'", "time < '2023-01-01T00:00:00Z'"},
    {"time", "time >= 1672531200000000000", "time >= '2023-01-01T00:00:00Z'", nullptr},
    {"time", "TIME >= 0 OR x = 1", R"(time >= '1970-01-01T00:00:00Z' or "x" = 1)", nullptr},
    {"time", R"("time" > '2023-01-01T00:00:00Z')", "time > '2023-01-01T00:00:00Z'", nullptr},
    {"time", "time >= '2023-13-01T00:00:00Z'", nullptr, nullptr, true},
    {"time", "time >= '2023-02-29T00:00:00Z'", nullptr, nullptr, true},
    {"time", "time >= '2023-01-01T24:00:00Z'", nullptr, nullptr, true},
    {"time", "time >= 'yesterday'", nullptr, nullptr, true},
    {"time", "time >= 1.5", nullptr, nullptr, true},
    {"time", "time >= 1h", nullptr, nullptr, true},
    {"time", "time =~ /x/", nullptr, nullptr},
    // Ordinary conditions.
    {"ordinary", "p1 > 1 and (p2 = 'on' or id = 'r1')", R"("p1" > 1 and ("p2" = 'on' or "id" = 'r1'))", nullptr},
    {"ordinary", "department <> '' AND p1 != 0", R"("department" != '' and "p1" != 0)", nullptr},
};

}  // namespace timeseries::influxql::testing
