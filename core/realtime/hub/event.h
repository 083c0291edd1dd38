// One value handed to every session of a project that listens on a registry: the
// completed document, its data frame encoded once for the sessions that forward it
// unchanged, and results computed once per message for the sessions that share them (the
// rounding of a point value).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/json/json.h"

namespace realtime::hub {

class Event {
 public:
  // `ordered`: the document is a record whose members keep their declared order in the
  // frame; otherwise a map, written in key order.
  Event(json::object doc, bool ordered) : doc_(std::move(doc)), ordered_(ordered) {}

  const json::object& doc() const { return doc_; }
  bool ordered() const { return ordered_; }
  // {"code":200,"data":doc}; null when the document has no JSON form.
  std::shared_ptr<const std::string> Frame() const;
  // make() once per key for every session of the message; none leaves the field out.
  std::optional<json::value> Shared(const std::string& key, const std::function<std::optional<json::value>()>& make) const;

 private:
  json::object doc_;
  bool ordered_;
  mutable std::once_flag frame_once_;
  mutable std::shared_ptr<const std::string> frame_;
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, std::optional<json::value>> shared_;
};

using EventPtr = std::shared_ptr<const Event>;

}  // namespace realtime::hub
