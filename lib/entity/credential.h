// Credentials of outside services kept inside stored records (the settings' mail password
// and app secrets, the OAuth client secret) are stored encrypted.
//
// Stored form: "$gcm$" followed by standard Base64 of nonce (12 bytes) | ciphertext | tag
// (16 bytes), AES-256-GCM under the SHA-256 digest of the key setting. A stored value
// without that prefix was written before encryption was configured and reads as it is.
#pragma once

#include <string>
#include <string_view>

namespace entity {

// Set once at start-up from the core setting `CredentialKey`.
void SetCredentialKey(std::string key);

// The stored form of a credential. An empty credential stays empty. Throws
// std::runtime_error when no key is set, so a credential is never written in the clear.
std::string EncryptCredential(std::string_view plain);

// The clear text of a stored credential. Throws std::runtime_error when an encrypted value
// does not authenticate under the key (a changed key or altered text).
std::string DecryptCredential(std::string_view stored);

}  // namespace entity
