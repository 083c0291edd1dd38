// A Lua script run on the server by its SHA-1 digest; the client sends the whole source
// only when the server does not know the digest yet (a NOSCRIPT reply).
#pragma once

#include <string>
#include <vector>

#include "lib/redis/command.h"

namespace redisdb {

class Script {
 public:
  explicit Script(std::string source);

  const std::string& source() const { return source_; }
  const std::string& sha1() const { return sha1_; }  // 40 lower-case hex digits

 private:
  std::string source_;
  std::string sha1_;
};

// EVALSHA of the script's digest, or EVAL of its source, over the keys and arguments;
// routed by the first key.
Command EvalCommand(const Script& script, bool by_digest, const std::vector<std::string>& keys,
                    const std::vector<std::string>& args);

// True for the reply of a server that does not know the script's digest.
inline bool IsNoScript(const Reply& r) { return r.ErrorCode() == "NOSCRIPT"; }

}  // namespace redisdb
