/*
 * Covers the life of a stored password: hashing at a given cost, checking typed text against
 * current and older stored forms, keeping encoded values as they are, and deciding when to hash
 * again. Most cases use the cheap cost.
 */
#include "lib/crypto/password.h"
#include "lib/testing/pattern.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace crypto {
namespace {

// A cheap cost keeps the cases quick; the default cost is checked once below.
const settings::PasswordHash kCheap{.memory_kib = 64, .iterations = 1, .parallelism = 1};

TEST(HashPassword, EncodedArgon2idWithFreshSaltEachTime) {
  std::string a = HashPassword("s3cret", kCheap), b = HashPassword("s3cret", kCheap);
  // Without padding, 16 salt bytes take 22 Base64 characters and 32 hash bytes take 43.
  EXPECT_TRUE(testing_support::FullMatch(a, R"(\$argon2id\$v=19\$m=64,t=1,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")) << a;
  // The same password at the same cost differs only through the salt, so equal texts would mean a
  // reused one.
  EXPECT_NE(a, b);
  EXPECT_TRUE(VerifyPassword(a, "s3cret"));
  EXPECT_TRUE(VerifyPassword(b, "s3cret"));
  // Typed text is not trimmed: a trailing space makes another password.
  EXPECT_FALSE(VerifyPassword(a, "s3cret "));
  EXPECT_FALSE(VerifyPassword(a, ""));
  EXPECT_TRUE(IsPasswordHash(a));
}

TEST(HashPassword, DefaultCostIsTheSettingsDefault) {
  std::string h = HashPassword("pw");
  // rfind limited to position 0 tests for a prefix without searching the rest of the text.
  EXPECT_EQ(h.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << h;
  EXPECT_TRUE(VerifyPassword(h, "pw"));
}

TEST(HashPassword, RefusesCostsTheLibraryCannotUse) {
  // The three zeros are stopped by the range check before the library is called; 1 KiB passes that
  // check and is refused by the library itself.
  for (auto cost : {settings::PasswordHash{0, 1, 1}, settings::PasswordHash{64, 0, 1},
                    settings::PasswordHash{64, 1, 0}, settings::PasswordHash{1, 1, 1}}) {
    EXPECT_THROW(HashPassword("pw", cost), std::invalid_argument) << cost.memory_kib << "," << cost.iterations;
  }
}

TEST(VerifyPassword, StoredFormsFromBefore) {
  // SHA-1 hex of "123456".
  const std::string sha1 = "7c4a8d09ca3762af61e59520943dc26494f8941b";
  struct Case {
    std::string stored, typed;
    bool match;
  } cases[] = {
      {"123456", "123456", true},  // clear text
      {"123456", "1234567", false},
      {"123456", "", false},
      {sha1, "123456", true},       // unsalted digest
      {"7C4A8D09CA3762AF61E59520943DC26494F8941B", "123456", true},
      {sha1, sha1, false},          // the digest itself is not the password
      {sha1, "12345", false},
      {"", "", false},              // no stored password matches nothing
      {"$argon2id$v=19$m=64,t=1,p=1$broken", "x", false},
      {"$argon2id$", "$argon2id$", false},
  };
  // The last two rows carry the argon2id prefix but are no complete hash. The prefix alone picks
  // the library check, so even typing "$argon2id$" exactly does not match as clear text would.
  for (const auto& c : cases) EXPECT_EQ(VerifyPassword(c.stored, c.typed), c.match) << c.stored << " / " << c.typed;
}

TEST(StoredPassword, HashesOnceAndKeepsEncodedValues) {
  std::string stored = StoredPassword("abc", kCheap);
  EXPECT_TRUE(IsPasswordHash(stored));
  // A second hashing would draw a new salt and give a different text, so equality shows that the
  // value was passed through.
  EXPECT_EQ(StoredPassword(stored, kCheap), stored);
  EXPECT_EQ(StoredPassword("", kCheap), "");
  EXPECT_FALSE(IsPasswordHash("abc"));
  // The prefix includes "id" and the closing "$", so the argon2i variant does not count as
  // encoded.
  EXPECT_FALSE(IsPasswordHash("$argon2i$v=19$m=64,t=1,p=1$x$y"));
}

TEST(NeedsRehash, LegacyFormsAndOtherCosts) {
  const std::string cheap = HashPassword("abc", kCheap);
  const settings::PasswordHash dearer{.memory_kib = 128, .iterations = 1, .parallelism = 1};
  struct Case {
    std::string stored;
    settings::PasswordHash cost;
    bool rehash;
  } cases[] = {
      {cheap, kCheap, false},
      {cheap, dearer, true},
      {"123456", kCheap, true},
      {"7c4a8d09ca3762af61e59520943dc26494f8941b", kCheap, true},
      {"$argon2i$v=19$m=64,t=1,p=1$x$y", kCheap, true},
      {"$argon2id$v=16$m=64,t=1,p=1$x$y", kCheap, true},
      // m=64 is a prefix of m=640: the whole parameter list must match.
      {"$argon2id$v=19$m=640,t=1,p=1$x$y", kCheap, true},
  };
  // Only the text up to the "$" after the parallelism is compared, which is why "x" and "y" can
  // stand in place of a salt and hash.
  for (const auto& c : cases) EXPECT_EQ(NeedsRehash(c.stored, c.cost), c.rehash) << c.stored;
}

}  // namespace
}  // namespace crypto
