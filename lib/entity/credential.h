// Credentials of outside services kept inside stored records (the settings' mail password
// and app secrets, the OAuth client secret) are stored encrypted.
//
// Stored form: "$gcm$" followed by standard Base64 of nonce (12 bytes) | ciphertext | tag
// (16 bytes), AES-256-GCM under the SHA-256 digest of the key setting. A stored value
// without that prefix was written before encryption was configured and reads as it is.
#pragma once

#include <boost/json/fwd.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace entity {

// The key of the credentials, from the core setting `CredentialKey`: made once at start-up
// and handed to the conversions (Schema::ToEntity/FromEntity) of the kinds that hold
// credentials. Without a key (the default) writing a credential fails, so none is ever
// stored in the clear, and reading takes only values stored before encryption.
class CredentialKey {
 public:
  CredentialKey() = default;
  explicit CredentialKey(std::string_view key);

  // The stored form of a credential. An empty credential stays empty. Throws
  // std::runtime_error without a key.
  std::string Encrypt(std::string_view plain) const;
  // The clear text of a stored credential. Throws std::runtime_error when an encrypted
  // value does not authenticate under the key (a changed key or altered text).
  std::string Decrypt(std::string_view stored) const;

 private:
  std::string digest_;  // SHA-256 of the setting; empty without a key
};

// Whether a name (a member of a free document, a column, a query's field) holds a
// credential: case, "_" and "-" aside, it is listed ("sk", "oldPwdList") or ends in a
// secret word (secret, password, passwd, pwd, token, secretkey, privatekey, apikey,
// credential). The one rule for sealing, masking and refusing a name in a query.
bool IsSecretName(std::string_view name);
// Calls `op` on every non-empty text member, at any depth of `v`, whose name IsSecretName.
void EachNamedSecret(boost::json::value& v, const std::function<void(boost::json::value&)>& op);

struct Row;
// Drops the columns of a row that hold credentials (IsSecretName, a user's password
// history "oldPwdList" among them), for a row kept in memory beyond its read.
void DropSecretColumns(Row& row);

class Schema;
// Replaces every set credential of a document of `kind` (the Secrets members of its parts
// and the named credentials of its free parts) with "******", for answers to callers who
// may not see them.
void MaskSecrets(const Schema& kind, boost::json::object& doc);

}  // namespace entity
