// Credentials inside the free parts of stored documents, found by their member names, and
// the masked form of a document's credentials for callers who may not see them.
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "lib/entity/credential.h"
#include "lib/entity/row.h"
#include "lib/entity/schema.h"

namespace entity {

namespace json = boost::json;

namespace {

// Names listed whole: short or historical names that end in no secret word.
constexpr std::array<std::string_view, 2> kSecretNames = {"sk", "oldpwdlist"};
// A name ending in one of these holds a credential ("accessKeySecret", "smtpPassword",
// "apiToken", "private_key"); a bare "key" and other "...key" names ("accessKeyId",
// "publicKey", a menu's or route's "key") do not.
constexpr std::array<std::string_view, 9> kSecretWords = {
    "secret", "password", "passwd", "pwd", "token", "secretkey", "privatekey", "apikey", "credential",
};
constexpr std::string_view kMask = "******";

// The name in lower case without its "_" and "-", so that camelCase, snake_case and
// kebab-case forms compare alike.
std::string Folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch == '_' || ch == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

void MaskText(json::value& v) {
  if (v.is_string() && !v.get_string().empty()) v = kMask;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  const std::string folded = Folded(name);
  const std::string_view f = folded;
  return std::find(kSecretNames.begin(), kSecretNames.end(), f) != kSecretNames.end() ||
         std::any_of(kSecretWords.begin(), kSecretWords.end(), [f](std::string_view word) { return f.ends_with(word); });
}

void DropSecretColumns(Row& row) {
  std::erase_if(row.values, [](const auto& column) { return IsSecretName(column.first); });
}

void EachNamedSecret(json::value& v, const std::function<void(json::value&)>& op) {
  if (v.is_array()) {
    for (auto& e : v.get_array()) EachNamedSecret(e, op);
    return;
  }
  if (!v.is_object()) return;
  for (auto& m : v.get_object()) {
    if (IsSecretName(m.key()) && m.value().is_string()) {
      if (!m.value().get_string().empty()) op(m.value());
    } else {
      EachNamedSecret(m.value(), op);
    }
  }
}

void MaskSecrets(const Schema& kind, json::object& doc) {
  for (const Field& f : kind.fields()) {
    if (f.secrets.empty() && !f.secrets_by_name) continue;
    json::value* part = doc.if_contains(f.key);
    if (!part) continue;
    if (f.secrets_by_name) EachNamedSecret(*part, MaskText);
    if (!part->is_object()) continue;
    for (const auto& name : f.secrets) {
      if (json::value* m = part->get_object().if_contains(name)) MaskText(*m);
    }
  }
}

}  // namespace entity
