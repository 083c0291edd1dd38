/*
 * Finds a project's subscriber list by kind and offers an event to it, through the fan-out's lanes
 * or directly on the calling thread.
 */
#include "core/realtime/hub/hub.h"

#include <string>
#include <utility>

namespace realtime::hub {

std::string_view TypeOf(Kind kind) {
  switch (kind) {
    case Kind::kData: return "data";
    case Kind::kWarning: return "warning";
    case Kind::kLogs: return "logs";
    case Kind::kTableData: return "tabledata";
    case Kind::kSystemVariable: return "systemvariable";
    case Kind::kHistoryComputed: return "historycomputed";
    case Kind::kReport: return "report";
    case Kind::kMessage: return "message";
    // kCount only sizes the registry array and has no type name.
    case Kind::kCount: break;
  }
  return "";
}

namespace {

void OfferAll(const Registry::List& list, const EventPtr& event) {
  // An exception from Offer ends this loop and reaches the caller, whereas a lane catches it per
  // subscriber.
  for (const auto& e : list) e.subscriber->Offer(event);
}

}  // namespace

void Hub::Publish(Kind kind, const std::string& project, EventPtr event) {
  auto list = registry(kind).Of(project);
  if (!list) return;
  fanout_.Publish(std::move(list), std::move(event));
}

void Hub::PublishHere(Kind kind, const std::string& project, const EventPtr& event) {
  // Doesn't wait for values still queued in the lanes, so this event can overtake them.
  if (auto list = registry(kind).Of(project)) OfferAll(*list, event);
}

}  // namespace realtime::hub
