/*
 * Hashes the source once, at construction, and lays out the EVAL or EVALSHA argument list with the
 * key count ahead of keys and arguments.
 */
#include "lib/redis/script.h"

#include <openssl/sha.h>

namespace redisdb {

Script::Script(std::string source) : source_(std::move(source)) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(source_.data()), source_.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : digest) {
    sha1_.push_back(kHex[b >> 4]);
    sha1_.push_back(kHex[b & 0xf]);
  }
}

Command EvalCommand(const Script& script, bool by_digest, const std::vector<std::string>& keys,
                    const std::vector<std::string>& args) {
  // With keys, the first one lands at index 3, after verb, script and count; without keys 0 is
  // passed.
  Command c{{by_digest ? "EVALSHA" : "EVAL", by_digest ? script.sha1() : script.source(), std::to_string(keys.size())},
            keys.empty() ? size_t{0} : size_t{3}};
  c.args.insert(c.args.end(), keys.begin(), keys.end());
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

}  // namespace redisdb
