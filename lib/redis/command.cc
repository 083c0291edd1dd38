/*
 * Finds the routing key of a command given as bare arguments. The name is compared in upper case,
 * first with the server commands, then with the script commands; for other names the first
 * argument is the key. The arguments themselves are passed on unchanged.
 */
#include "lib/redis/command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace redisdb {
namespace {

std::string UpperName(const Args& args) {
  std::string name = args.empty() ? "" : args[0];
  // Taking unsigned char matters: toupper is undefined for negative values other than EOF.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

bool IsServerCommand(std::string_view name) {
  static constexpr std::array<std::string_view, 36> kNames = {
      "ACL",     "ASKING",   "AUTH",     "BGREWRITEAOF", "BGSAVE",   "CLIENT",  "CLUSTER", "COMMAND", "CONFIG",
      "DBSIZE",  "DEBUG",    "DISCARD",  "ECHO",         "EXEC",     "FLUSHALL", "FLUSHDB", "FUNCTION", "HELLO",
      "INFO",    "KEYS",     "LASTSAVE", "LATENCY",      "MULTI",    "PING",    "PUBLISH", "QUIT",    "RANDOMKEY",
      "READONLY", "READWRITE", "ROLE",   "SAVE",         "SCAN",     "SCRIPT",  "SELECT",  "SLOWLOG", "TIME"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

Command CommandOf(Args args) {
  // Read before the arguments are moved away below.
  std::string name = UpperName(args);
  Command c{std::move(args), 0, false};
  if (c.args.size() < 2 || IsServerCommand(name)) return c;
  if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" || name == "FCALL" ||
      name == "FCALL_RO") {
    // In EVAL script 1 k the count "1" is at index 2 and the first key at 3. A count of 0 or one
    // that does not parse leaves the command without a key.
    int keys = 0;
    if (c.args.size() > 3) {
      const std::string& n = c.args[2];
      std::from_chars(n.data(), n.data() + n.size(), keys);
    }
    c.key_index = keys > 0 ? 3 : 0;
    return c;
  }
  c.key_index = 1;
  c.keys_add_up = name == "DEL" || name == "EXISTS" || name == "UNLINK" || name == "TOUCH";
  return c;
}

}  // namespace redisdb
