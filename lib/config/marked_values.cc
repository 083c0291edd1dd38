/*
 * Replaces marked text in a configuration tree, in place, by its decoded or decrypted form, and
 * reads the key that decryption needs. The walk goes through maps and lists and asks the key
 * provider only at an encrypted value. An error leaves the values already visited in their
 * resolved form.
 */
#include "lib/config/marked_values.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/config/error.h"
#include "lib/config/sources.h"
#include "lib/crypto/aes.h"
#include "lib/crypto/base64.h"
#include "lib/format/sprintf.h"

namespace config {
namespace {

constexpr size_t kConfigKeySize = 32;

// The text between `prefix` and a final ")" when `text` is wrapped that way.
std::optional<std::string_view> Enclosed(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size() + 1 || !text.starts_with(prefix) || !text.ends_with(')')) {
    return std::nullopt;
  }
  // "ENC(aGk=)" has 9 characters and its prefix 4, so the 9 - 4 - 1 = 4 characters "aGk=" are
  // kept.
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

std::string Decrypt(std::string_view cipher_text, const KeyProvider& key) {
  // The key is fetched inside the try, so a missing key is reported under the same message as a
  // failed decryption.
  try {
    return crypto::AesCbcDecrypt(cipher_text, key());
  } catch (const std::exception& e) {
    throw Error(format::Sprintf("解析密码错误,%v", e));
  }
}

void ResolveValue(boost::json::value& v, const KeyProvider& key) {
  if (v.is_object()) {
    ResolveMarkedValues(v.get_object(), key);
  } else if (v.is_array()) {
    for (auto& element : v.get_array()) ResolveValue(element, key);
  } else if (v.is_string()) {
    const std::string_view text = v.get_string();
    if (auto encoded = Enclosed(text, "ENC(")) {
      try {
        // The result is not looked at again: decoded text that itself reads "AES(...)" stays as it
        // is.
        v = boost::json::string(crypto::Base64Decode(*encoded));
      } catch (const crypto::Base64Error& e) {
        throw Error(format::Sprintf("ENC value is not valid Base64: %s", e.what()));
      }
    } else if (auto encrypted = Enclosed(text, "AES(")) {
      v = boost::json::string(Decrypt(*encrypted, key));
    }
  }
}

std::string ReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw Error(format::Sprintf("%s: cannot open %s", kConfigKeyFileVariable, path));
  std::stringstream text;
  text << in.rdbuf();
  std::string key = text.str();
  // Takes off one line break at most, "\n" before "\r" so that "\r\n" goes whole. Further line
  // breaks count toward the key's length.
  if (key.ends_with('\n')) key.pop_back();
  if (key.ends_with('\r')) key.pop_back();
  return key;
}

}  // namespace

void ResolveMarkedValues(Tree& tree, const KeyProvider& key) {
  for (auto& member : tree) ResolveValue(member.value(), key);
}

std::string ConfigKeyFromEnvironment() {
  std::string key;
  const char* origin = kConfigKeyVariable;
  // An empty variable counts as unset. One with a wrong length is refused below, without trying
  // the file.
  if (const char* text = std::getenv(kConfigKeyVariable); text != nullptr && *text != '\0') {
    key = text;
  } else if (const char* file = std::getenv(kConfigKeyFileVariable); file != nullptr && *file != '\0') {
    key = ReadKeyFile(file);
    origin = kConfigKeyFileVariable;
  } else {
    throw Error(format::Sprintf("no configuration key: set %s or %s", kConfigKeyVariable,
                                kConfigKeyFileVariable));
  }
  if (key.size() != kConfigKeySize) {
    throw Error(format::Sprintf("the configuration key from %s must be %d bytes, not %d", origin,
                                kConfigKeySize, key.size()));
  }
  return key;
}

}  // namespace config
