// The SMS service's template list: one signed query of the first 50 templates.
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "core/messaging/answers.h"
#include "core/messaging/logic_impl.h"
#include "lib/crypto/base64.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"

namespace messaging::logic {

namespace {

std::string Nonce() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success; otherwise the buffer must not be used. The 16 bytes
  // become 32 hex digits, high half first: 0xA7 gives "a7".
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("生成随机数失败");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's own struct, so concurrent requests share no buffer. The time must be UTC
  // because the format ends in a literal "Z".
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

json::object Templates(const store::Outside& service, const json::object& block) {
  const std::string key = json::TextAt(block, "appKey");
  const std::string secret = json::TextAt(block, "appSecret");
  // Stops before anything is signed or sent when the project has no "sms" block or no key in it.
  if (key.empty()) throw std::runtime_error("短信服务的AccessKeyId为空");
  store::Params params = {
      {"AccessKeyId", key},           {"Action", "QuerySmsTemplateList"}, {"Format", "JSON"},
      {"PageIndex", "1"},             {"PageSize", "50"},                 {"RegionId", "cn-hangzhou"},
      {"SignatureMethod", "HMAC-SHA1"}, {"SignatureNonce", Nonce()},      {"SignatureVersion", "1.0"},
      {"Timestamp", UtcNow()},        {"Version", "2017-05-25"},
  };
  // SignRequest signs the parameters in the order given and does not sort them itself.
  std::sort(params.begin(), params.end());
  const std::string signature = SignRequest("GET", params, secret);
  // Added only after signing, since the signature cannot cover itself. The signed parameters must
  // not change from here on, or the service would compute a different signature.
  params.insert(params.begin(), {"Signature", signature});
  const std::string path = "/";
  json::object answer = AnswerDoc(path, service.Send({"GET", path, params}));
  // An absent or empty "Code" passes like "OK"; any other value fails with the text "Code:
  // Message" built from the answer's two fields.
  if (const std::string code = TextField(path, answer, "Code"); !code.empty() && code != "OK") {
    throw std::runtime_error(code + ": " + TextField(path, answer, "Message"));
  }
  return answer;
}

}  // namespace

std::string SignRequest(const std::string& method, const store::Params& sorted, const std::string& secret) {
  // The joined query is escaped once more as a whole, so that its own "&" signs cannot be confused
  // with the two that separate the three parts.
  const std::string to_sign = method + "&" + store::Escape("/") + "&" + store::Escape(store::QueryText(sorted));
  const std::string key = secret + "&";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(to_sign.data()),
           to_sign.size(), digest, &size) == nullptr) {
    throw std::runtime_error("签名失败");
  }
  // The digest is binary and may contain zero bytes, so its length is passed explicitly: 20 bytes
  // for SHA-1, which give 28 Base64 characters.
  return crypto::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

Sms::Sms(std::shared_ptr<const store::Outside> service, std::shared_ptr<const setting::store::SettingRows> settings)
    : service_(std::move(service)), settings_(std::move(settings)) {}

json::object Sms::GetTemplate(const ctx::Context& c, const std::string& project) const {
  try {
    // The settings are read inside the try as well, so a failed read also answers 120120001.
    return Templates(*service_, SettingsBlock(*settings_, c, project, "sms"));
  } catch (const std::exception&) {
    throw errors::Wrap400ErrResponse(std::current_exception(), 120120001, json::object(), "查询短信模板失败");
  }
}

}  // namespace messaging::logic
