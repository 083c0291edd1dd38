/*
 * Pins tag spelling and rejection first, then runs tables of headers through ParseAcceptLanguage
 * and MatchLanguage. Header results are compared by their canonical String(), and the matcher is
 * fed parsed headers, so a fault in the parser can surface in the later tests too.
 */
#include "lib/i18n/language_tag.h"

#include <gtest/gtest.h>

#include "lib/i18n/language_match.h"

namespace i18n {
namespace {

TEST(LanguageTagTest, CanonicalSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh", "zh"},
      {"ZH", "zh"},
      {"en-us", "en-US"},
      {"en_US", "en-US"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"ZH-HANS", "zh-Hans"},
      {"es-419", "es-419"},
      {"de-CH-1996", "de-CH-1996"},
      {"sl-rozaj-biske", "sl-rozaj-biske"},
      {"en-US-x-Twain", "en-US-x-twain"},
      {"en-u-ca-gregory", "en-u-ca-gregory"},
      {"zh-yue-HK", "zh-yue-HK"},
  };
  for (const auto& [in, canonical] : cases) {
    EXPECT_EQ(LanguageTag::Parse(in).String(), canonical) << in;
  }
  LanguageTag t = LanguageTag::Parse("zh-hant-tw");
  EXPECT_EQ(t.language(), "zh");
  EXPECT_EQ(t.script(), "Hant");
  EXPECT_EQ(t.region(), "TW");
}

// Covers both entry points with the same texts. "abcdefghi" is one letter over the limit of 8,
// while "zh-TW-x" and "en-a" end in a singleton that has no subtag after it.
TEST(LanguageTagTest, MalformedTags) {
  for (const char* text : {"", "e", "abcdefghi", "en-", "-en", "en--US", "1234", "zh-TW-x", "en-a", "中文"}) {
    EXPECT_FALSE(LanguageTag::TryParse(text)) << text;
    EXPECT_THROW(LanguageTag::Parse(text), std::invalid_argument) << text;
  }
}

// Higher weights come first and equal weights keep header order, so fr stays before de at 0.5. The
// wildcard, q=0 entries, malformed tags and weights such as "abc" or 2 yield no entry.
TEST(AcceptLanguageTest, WeightsOrderEntries) {
  struct Case {
    const char* header;
    std::vector<std::string> tags;
  } cases[] = {
      {"en-US,en;q=0.8,zh;q=0.9", {"en-US", "zh", "en"}},
      {"fr;q=0.5, de;q=0.5, it", {"it", "fr", "de"}},
      {"da, en-gb;q=0.8, *;q=0.1", {"da", "en-GB"}},
      {"en;q=0, zh", {"zh"}},
      {"xx-!!,en;q=abc,de;q=2,ja", {"ja"}},
      {"", {}},
      {" , ,", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& w : ParseAcceptLanguage(c.header)) got.push_back(w.tag.String());
    EXPECT_EQ(got, c.tags) << c.header;
  }
}

// Results are positions in supported, so reordering that list means renumbering the want column.
TEST(LanguageMatchTest, BestSupportedTag) {
  std::vector<LanguageTag> supported = {LanguageTag::Parse("en"), LanguageTag::Parse("en-GB"),
                                        LanguageTag::Parse("zh"), LanguageTag::Parse("zh-Hant")};
  struct Case {
    const char* header;
    int want;  // index into supported, -1 for no match
  } cases[] = {
      {"en", 0},
      {"en-GB", 1},
      {"en-US", 0},            // no region beats another region
      {"en-AU,zh;q=0.9", 0},
      {"zh-CN", 2},            // Hans, as zh is
      {"zh-TW", 3},            // Hant
      {"zh-HK", 3},
      {"zh-Hant-TW", 3},
      {"fr,de;q=0.9,zh;q=0.1", 2},  // the first desired language that is loaded
      {"fr,de", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLanguage(ParseAcceptLanguage(c.header), supported), c.want) << c.header;
  }
}

}  // namespace
}  // namespace i18n
