// Marked configuration values: "ENC(<Base64>)" stands for the decoded text,
// "AES(<Base64 ciphertext>)" for the text decrypted with the deployment's 32-byte
// configuration key. Resolved in maps and lists at any depth, from every source.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/config/tree.h"

namespace config {

// Supplies the configuration key; called only when an "AES(" value is met. Throws when
// no usable key is configured.
using KeyProvider = std::function<std::string()>;

// Replaces every marked text value of `tree` by its resolved form. An "AES(" value that
// cannot be decrypted throws config::Error "解析密码错误,<reason>"; an "ENC(" value
// whose text is not valid Base64 is refused too, rather than cut at the first bad byte.
void ResolveMarkedValues(Tree& tree, const KeyProvider& key);

// The deployment's configuration key: the text of CORE_CONFIG_KEY, or else the content
// of the file named by CORE_CONFIG_KEY_FILE with its trailing line break removed. It
// must be exactly 32 bytes. Throws config::Error when it is absent or malformed.
std::string ConfigKeyFromEnvironment();

}  // namespace config
