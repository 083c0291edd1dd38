/*
 * A hexadecimal scalar is turned into an OpenSSL key pair, and C1C3C2 cipher bytes are rewritten
 * as the DER structure OpenSSL decrypts. FromHex checks the scalar, computes the public point and
 * builds the key once; Decrypt then passes each text through ToDer and a fresh context. Copies of
 * a PrivateKey share one OpenSSL key through a shared_ptr. Failures surface as KeyError while
 * making a key and as DecryptError while decrypting.
 */
#include "lib/crypto/sm2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/crypto/hex.h"

namespace crypto::sm2 {

namespace {

constexpr size_t kCoordinate = 32;
constexpr size_t kDigest = 32;
// 1 + 64 + 32 = 97 bytes, which is also the offset where C2 starts.
constexpr size_t kHeader = 1 + 2 * kCoordinate + kDigest;  // marker, C1, C3

// The free function is a template argument, so the deleter holds no data. Bignum uses
// BN_clear_free, which wipes the private scalar's memory before releasing it.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// DER length octets.
void PutLength(std::string& out, size_t n) {
  // Short form: lengths up to 127 are a single octet, so 76 is written as 4c.
  if (n < 0x80) {
    out += static_cast<char>(n);
    return;
  }
  std::string digits;
  for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xff));
  // Long form: the first octet holds 0x80 plus the number of length octets, so 300 becomes 82 01
  // 2c.
  out += static_cast<char>(0x80 | digits.size());
  out += digits;
}

void PutElement(std::string& out, uint8_t tag, std::string_view content) {
  out += static_cast<char>(tag);
  PutLength(out, content.size());
  out += content;
}

// A non-negative big-endian integer in its minimal DER form: no leading zero octets but
// one where the high bit is set.
std::string MinimalInteger(std::string_view bytes) {
  size_t skip = 0;
  while (skip + 1 < bytes.size() && bytes[skip] == '\0') ++skip;
  std::string content(bytes.substr(skip));
  if (content.empty()) content = std::string(1, '\0');
  // DER integers are signed, so a set high bit would read as negative; 32 octets starting with
  // 0x80 become 33.
  if (static_cast<uint8_t>(content[0]) & 0x80) content.insert(content.begin(), '\0');
  return content;
}

}  // namespace

// Owns the OpenSSL key. The pointer stays null until EVP_PKEY_fromdata fills it, and EVP_PKEY_free
// accepts null, so a failed FromHex cleans up as well.
struct PrivateKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

DecryptError::DecryptError() : std::runtime_error("Decrypt: failed to decrypt") {}

PrivateKey::PrivateKey(std::shared_ptr<const Key> key, std::string public_hex)
    : key_(std::move(key)), public_hex_(std::move(public_hex)) {}

PrivateKey::~PrivateKey() = default;

PrivateKey PrivateKey::FromHex(std::string_view hex) {
  std::string scalar;
  try {
    scalar = HexDecode(hex);
  } catch (const std::invalid_argument& e) {
    // Passes on the reason from HexDecode, so callers handle a single exception type for a bad
    // key.
    throw KeyError(e.what());
  }
  Group group(EC_GROUP_new_by_curve_name(NID_sm2));
  if (!group) throw KeyError("SM2 curve unavailable");
  // Read as big-endian. An empty text gives the number zero and is refused by the zero check
  // below.
  Bignum d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), int(scalar.size()), nullptr));
  Bignum limit(BN_dup(EC_GROUP_get0_order(group.get())));
  if (!d || !limit || !BN_sub_word(limit.get(), 1)) throw KeyError("out of memory");
  // The limit is the order n minus one and is itself refused, so the largest key is n minus two.
  if (BN_cmp(d.get(), limit.get()) >= 0) throw KeyError("privateKey's D is overflow.");
  if (BN_is_zero(d.get())) throw KeyError("privateKey's D is zero.");

  Point q(EC_POINT_new(group.get()));
  unsigned char pub[1 + 2 * kCoordinate];
  // With no second point and scalar given, the product is just d times the curve's generator.
  if (!q || !EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) ||
      EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr) !=
          sizeof pub) {
    throw KeyError("public point not computed");
  }

  ParamBuild build(OSSL_PARAM_BLD_new());
  // The builder keeps references to d and pub until OSSL_PARAM_BLD_to_param runs, so both must
  // live until then.
  if (!build || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub)) {
    throw KeyError("key parameters not built");
  }
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  auto key = std::make_shared<Key>();
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key->pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    throw KeyError("SM2 key not made");
  }
  return PrivateKey(std::move(key), HexLower(pub, sizeof pub));
}

std::string PrivateKey::ToDer(std::string_view cipher) {
  // Exactly 97 bytes pass here and give an empty C2; Decrypt is stricter and refuses them.
  if (cipher.size() < kHeader) throw DecryptError();
  std::string body;
  PutElement(body, 0x02, MinimalInteger(cipher.substr(1, kCoordinate)));
  PutElement(body, 0x02, MinimalInteger(cipher.substr(1 + kCoordinate, kCoordinate)));
  PutElement(body, 0x04, cipher.substr(1 + 2 * kCoordinate, kDigest));
  PutElement(body, 0x04, cipher.substr(kHeader));
  std::string der;
  // The body is finished first because its length is written ahead of it.
  PutElement(der, 0x30, body);
  return der;
}

std::string PrivateKey::Decrypt(std::string_view cipher) const {
  if (cipher.size() <= kHeader) throw DecryptError();
  const std::string der = ToDer(cipher);
  // The context belongs to this call and the key is shared, which lets threads decrypt at the same
  // time.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr));
  // SM3 is the SM2 key type's default digest (and KDF).
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) throw DecryptError();
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  // The plain text is as long as C2.
  std::string plain(cipher.size() - kHeader, '\0');
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  size_t size = plain.size();
  // A bad point and a wrong digest end in the same exception, so callers cannot tell them apart.
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in, der.size()) != 1) {
    throw DecryptError();
  }
  plain.resize(size);
  // An all-zero key stream leaves C2 as it was: such a text protects nothing.
  if (plain == cipher.substr(kHeader)) throw DecryptError();
  return plain;
}

}  // namespace crypto::sm2
