// A command on its way to a server: its arguments and which of them is the key that
// picks the server of a cluster or a ring.
#pragma once

#include <string_view>

#include "lib/redis/connection.h"

namespace redisdb {

struct Command {
  Args args;
  size_t key_index = 0;  // position of the routing key; 0 for a command without keys
  // DEL, EXISTS and the like: every argument after the name is a key and the integer
  // replies add up, so the command may be split by the server owning each key.
  bool keys_add_up = false;

  bool HasKey() const { return key_index > 0 && key_index < args.size(); }
  std::string_view Key() const { return HasKey() ? std::string_view(args[key_index]) : std::string_view(); }
};

// A command of any arguments, its routing key found by the command's name: none for
// server commands (PING, SCRIPT, CLUSTER, ...), the first key for scripts, otherwise the
// first argument.
Command CommandOf(Args args);

}  // namespace redisdb
