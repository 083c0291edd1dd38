// Credentials inside the free parts of stored documents, found by their member names, and
// the masked form of a document's credentials for callers who may not see them.
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/entity/credential.h"
#include "lib/entity/row.h"
#include "lib/entity/schema.h"

namespace entity {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 6> kSecretNames = {"password", "pwd", "secret", "appsecret", "secretkey",
                                                          "token"};
constexpr std::string_view kMask = "******";

bool EqualsLower(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

void MaskText(json::value& v) {
  if (v.is_string() && !v.get_string().empty()) v = kMask;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  return std::any_of(kSecretNames.begin(), kSecretNames.end(),
                     [name](std::string_view s) { return EqualsLower(name, s); });
}

void DropSecretColumns(Row& row) {
  std::erase_if(row.values, [](const auto& column) { return IsSecretName(column.first) || column.first == "oldPwdList"; });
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
