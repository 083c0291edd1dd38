// Stored user passwords. New values are argon2id hashes in the standard encoded text
// ("$argon2id$v=19$m=…,t=…,p=…$salt$hash", 16 random salt bytes). Rows written before,
// or by other services of the platform, may hold the clear text or its unsalted SHA-1
// hex; VerifyPassword accepts those too, so that they keep working until the next change.
#pragma once

#include <string>
#include <string_view>

#include "lib/crypto/settings.h"

namespace crypto {

// The encoded argon2id hash of `typed` at `cost`. A cost outside what the library takes
// throws std::invalid_argument.
std::string HashPassword(std::string_view typed, const settings::PasswordHash& cost = {});

// Whether `typed` is the password `stored` holds: an encoded argon2id value through the
// library; a value of 40 hexadecimal digits only by the SHA-1 hex of `typed` (the digest
// itself typed as the password is refused); any other non-empty value by `typed` itself.
// Comparisons take the same time whatever the texts hold. An empty stored value matches
// nothing.
bool VerifyPassword(std::string_view stored, std::string_view typed);

// Whether the value is already an encoded hash (kept as it is when written again).
bool IsPasswordHash(std::string_view stored);

// Whether a stored value should be written again after a successful check: any legacy
// form (clear text, SHA-1 hex), and hashes whose memory, iterations or parallelism differ
// from `cost` or that do not read as "$argon2id$v=19$m=…,t=…,p=…$…".
bool NeedsRehash(std::string_view stored, const settings::PasswordHash& cost = {});

// The form to store for a password value: an encoded hash as it is, anything else hashed.
// An empty value stays empty.
std::string StoredPassword(std::string_view value, const settings::PasswordHash& cost = {});

}  // namespace crypto
