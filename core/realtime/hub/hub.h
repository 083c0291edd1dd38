// The eight subscriber registries of the process and the fan-out over them.
#pragma once

#include <array>
#include <cstddef>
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
  Hub(size_t threads, size_t queue_limit) : fanout_(threads, queue_limit) {}

  Registry& registry(Kind kind) { return registries_[static_cast<size_t>(kind)]; }
  // Offers the event to every subscriber of the project's registry, on the fan-out's
  // threads; a project without subscribers costs nothing.
  void Publish(Kind kind, const std::string& project, EventPtr event);
  // The same, on the calling thread (the flush, which runs on a thread of its own).
  void PublishHere(Kind kind, const std::string& project, const EventPtr& event);
  void Stop() { fanout_.Stop(); }
  void Drain() { fanout_.Drain(); }
  const FanOut& fanout() const { return fanout_; }

 private:
  std::array<Registry, static_cast<size_t>(Kind::kCount)> registries_;
  FanOut fanout_;
};

}  // namespace realtime::hub
