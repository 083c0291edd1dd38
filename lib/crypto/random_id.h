// Random identifiers: record ids, client ids and generated keys.
#pragma once

#include <cstddef>
#include <string>

namespace crypto {

// 24 lower-case hexadecimal digits: 4 bytes of Unix seconds, 5 random bytes drawn once
// per process, and a 3-byte counter that starts at a random value.
std::string NewObjectID();
// A random (version 4) UUID in its 36-character text form.
std::string NewUUID();
// 16 random bytes in the 36-character layout of a UUID (8-4-4-4-12 lower-case hexadecimal
// digits) without its version and variant bits: client credentials and share users.
std::string RandomIdentifier();
// `bytes` random bytes as lower-case hexadecimal text (twice as many digits).
std::string RandomHex(size_t bytes);

}  // namespace crypto
