// SM2 decryption against values OpenSSL encrypts (its DER form turned into C1C3C2), the
// orders and keys that must fail, the key refusals and the minimal DER integers.
#include "lib/crypto/sm2.h"

#include <gtest/gtest.h>

#include "lib/crypto/hex.h"
#include "lib/crypto/sm2_test_support.h"

namespace crypto::sm2 {
namespace {

using testing_support::Generated;
using testing_support::Parts;
using testing_support::Split;

// One cipher text is split into its parts and put together again, first in the order Decrypt
// expects and then with one thing wrong at a time.
TEST(Sm2Test, DecryptsWhatOpenSslEncrypts) {
  const Generated g;
  const PrivateKey key = PrivateKey::FromHex(g.private_hex);
  EXPECT_EQ(key.PublicKeyHex(), g.public_hex);
  const PrivateKey upper = PrivateKey::FromHex(HexLower(HexDecode(g.private_hex)));
  EXPECT_EQ(upper.PublicKeyHex(), g.public_hex);

  // The non-ASCII characters show that the plain text comes back byte for byte.
  const std::string plain = "p@ssw0rd 密码";
  const Parts parts = Split(g.EncryptDer(plain));
  // The marker byte is read past, whatever it holds.
  for (char marker : {'\x04', '\x00', '\xff'}) {
    EXPECT_EQ(key.Decrypt(std::string(1, marker) + parts.x + parts.y + parts.c3 + parts.c2), plain);
  }

  const Generated other;
  const Parts foreign = Split(other.EncryptDer(plain));
  struct Case {
    const char* what;
    std::string cipher;
  };
  // The swapped order keeps the length right, so it passes the size check and must fail in the
  // decryption itself. The two short rows sit on either side of the limit: 96 bytes cannot hold
  // the header, while 97 hold it with no C2.
  const Case failing[] = {
      {"C1C2C3 order", "\x04" + parts.x + parts.y + parts.c2 + parts.c3},
      {"another key", "\x04" + foreign.x + foreign.y + foreign.c3 + foreign.c2},
      {"a changed digest", "\x04" + parts.x + parts.y + std::string(32, 'x') + parts.c2},
      {"nothing", ""},
      {"fewer than 97 bytes", ("\x04" + parts.x + parts.y + parts.c3).substr(0, 96)},
      {"an empty C2", "\x04" + parts.x + parts.y + parts.c3},
      {"a point off the curve", "\x04" + std::string(64, '\x01') + parts.c3 + parts.c2},
  };
  for (const auto& k : failing) {
    SCOPED_TRACE(k.what);
    try {
      key.Decrypt(k.cipher);
      // Reached only when nothing was thrown; ADD_FAILURE records it and lets the remaining rows
      // run.
      ADD_FAILURE() << "decrypted";
    } catch (const DecryptError& e) {
      // Every cause must give the same message, so the text does not reveal which step failed.
      EXPECT_STREQ(e.what(), "Decrypt: failed to decrypt");
    }
  }
}

TEST(Sm2Test, KeyRefusals) {
  struct Case {
    std::string hex;
    const char* reason;
  };
  // The first three rows decode and are refused by value; the last two fail in HexDecode, whose
  // message must arrive unchanged inside a KeyError.
  const Case cases[] = {
      // The order n minus one and anything above it.
      {"fff4758c950c1b41b0969cd966d12482014931a5349e132cf09dbef78b90ba8e", "privateKey's D is overflow."},
      {std::string(64, 'f'), "privateKey's D is overflow."},
      {std::string(64, '0'), "privateKey's D is zero."},
      {"12345", "odd length hex string"},
      {"zz", "invalid byte: U+007A 'z'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.hex);
    try {
      PrivateKey::FromHex(k.hex);
      ADD_FAILURE() << "made a key";
    } catch (const KeyError& e) {
      EXPECT_STREQ(e.what(), k.reason);
    }
  }
  // n minus two is the largest key.
  EXPECT_EQ(PrivateKey::FromHex("fff52620beeb46c3f8f737b8aa67f05d0593420feb4a317df174670104b0434f").PublicKeyHex().size(),
            130u);
}

TEST(Sm2Test, DerIntegersAreMinimal) {
  // x with leading zero octets, y with its high bit set.
  std::string x(32, '\0'), y(32, '\x80');
  // x is 31 zero octets and 0x7f, so it shrinks to one octet and needs no zero in front, while y
  // grows to 33.
  x[31] = '\x7f';
  const std::string der = PrivateKey::ToDer("\x04" + x + y + std::string(32, 'h') + "c2");
  // The sequence length 0x4c is 76: 3 for x, 35 for y, 34 for C3 and 4 for C2. Explicit lengths
  // are given because a literal holding a zero octet would otherwise end there.
  const std::string expected = std::string("\x30\x4c", 2) + std::string("\x02\x01\x7f", 3) + std::string("\x02\x21\x00", 3) +
                               y + std::string("\x04\x20", 2) + std::string(32, 'h') + std::string("\x04\x02", 2) + "c2";
  // Compared as hexadecimal so that a mismatch prints readably.
  EXPECT_EQ(HexLower(der), HexLower(expected));
}

TEST(HexDecodeTest, Texts) {
  EXPECT_EQ(HexDecode("00aBff"), std::string("\x00\xab\xff", 3));
  EXPECT_EQ(HexDecode(""), "");
  // "ab\n" has an odd length too, but the lone last character is checked first, so the newline is
  // what gets reported.
  for (const auto& [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"abc", "odd length hex string"}, {"0g", "invalid byte: U+0067 'g'"}, {"ab\n", "invalid byte: 0xa"}}) {
    try {
      HexDecode(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

}  // namespace
}  // namespace crypto::sm2
