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
// `bytes` random bytes as lower-case hexadecimal text (twice as many digits).
std::string RandomHex(size_t bytes);

}  // namespace crypto
