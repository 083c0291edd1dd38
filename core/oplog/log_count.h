// The row count of each project's "log" as the writer's count limit asks it: taken from the
// table now and then and raised by each entry the writer stores, so that a limit check does
// not count the whole table for every entry. Writers at the same moment may pass the limit
// together, as they may with a fresh count.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace db {
class Client;
}

namespace oplog::logic {

class LogCounts {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogCounts(Clock::duration max_age = std::chrono::seconds(5)) : max_age_(max_age) {}

  // The count, taken afresh when it is older than the age limit. A failed count throws.
  int64_t Current(const ctx::Context& c, std::string_view project, db::Client& db);
  void Stored(std::string_view project);

 private:
  struct Kept {
    int64_t count = 0;
    Clock::time_point taken;
  };
  const Clock::duration max_age_;
  std::mutex mu_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace oplog::logic
