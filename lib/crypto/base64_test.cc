/*
 * Tables of text and byte pairs run through both directions of the two Base64 forms, and lists of
 * bad texts must each make the matching decoder throw Base64Error.
 */
#include "lib/crypto/base64.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

TEST(Base64Decode, StandardAlphabetWithPadding) {
  struct Case {
    std::string_view text, bytes;
  } cases[] = {
      {"", ""},         {"aGk=", "hi"},      {"aGk=\n", "hi"},   {"aA==", "h"},
      {"aGVs", "hel"},  {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    // "aGk=\n" decodes to "hi", but the encoder writes "aGk=", so a text with a line break has no
    // way back to compare.
    if (c.text.find('\n') == std::string_view::npos) {
      EXPECT_EQ(Base64Encode(c.bytes), c.text);
    }
  }
  for (std::string_view bad : {"aGk", "a===", "aG=k", "aGk=aGk=", "-_-_", "aGk= "}) {
    EXPECT_THROW(Base64Decode(bad), Base64Error) << bad;
  }
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
  struct Case {
    std::string_view text, bytes;
  } cases[] = {
      {"", ""}, {"aGk", "hi"}, {"aA", "h"}, {"aGVs", "hel"}, {"-_-_", "\xfb\xff\xbf"}, {"-_-_-w", "\xfb\xff\xbf\xfb"},
  };
  // Unpadded text has one spelling per byte string, so every row must hold in both directions.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes) << c.text;
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
  }
  // "aB" differs from "aA" only in bits past the byte: one byte string, one text.
  for (std::string_view bad : {"aGk=", "a", "aGVsa", "+/+/", "aG\nk", "aB", "aGl"}) {
    EXPECT_THROW(Base64UrlDecode(bad), Base64Error) << bad;
  }
}

}  // namespace
}  // namespace crypto
