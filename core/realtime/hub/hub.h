// The eight subscriber registries of the process and the fan-out over them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/realtime/hub/event.h"
#include "core/realtime/hub/fanout.h"
#include "core/realtime/hub/registry.h"

namespace realtime::hub {

enum class Kind : size_t {
  kData, kWarning, kLogs, kTableData, kSystemVariable, kHistoryComputed, kReport, kMessage, kCount
};

// The session type that files into the registry ("data", "warning", ...).
std::string_view TypeOf(Kind kind);

class Hub {
 public:
  // The fan-out runs on threads of its own, so that the broker's delivery thread never
  // waits for a session: `threads` lanes of at most `backlog` values each (fanout.h).
  Hub(size_t threads, size_t backlog) : fanout_(threads, backlog) {}

  Registry& registry(Kind kind) { return registries_[static_cast<size_t>(kind)]; }
  // Offers the event to every subscriber of the project's registry, on the fan-out's
  // threads; a project without subscribers costs nothing. Waits only while the fan-out is
  // full.
  void Publish(Kind kind, const std::string& project, EventPtr event);
  // The same, on the calling thread (the flush, which runs on a thread of its own).
  void PublishHere(Kind kind, const std::string& project, const EventPtr& event);
  // Offers what is queued (for two seconds at the most), then ends the pool.
  void Stop() { fanout_.Stop(std::chrono::seconds(2)); }
  // Returns once every event published before has been offered (tests).
  void Drain() { fanout_.WaitIdle(std::chrono::seconds(60)); }
  uint64_t dropped() const { return fanout_.dropped(); }

 private:
  std::array<Registry, static_cast<size_t>(Kind::kCount)> registries_;
  Fanout fanout_;
};

}  // namespace realtime::hub
