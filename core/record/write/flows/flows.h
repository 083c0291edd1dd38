// The record flows a write starts, on the background pool.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/record/write/deps.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

class Flows {
 public:
  explicit Flows(const Deps& deps) : deps_(deps) {}

  // Starts the two record flows of a write on the background pool.
  void StartFlows(const ctx::Context& c, const InputParam& in, const std::string& id, const json::object& model,
                  const json::object& data, const json::object& old, const std::string& first_event,
                  std::string operation) const;
  // Runs the task on the background pool (a failure to queue it is logged).
  void Background(const ctx::Context& c, std::string what, std::function<void()> task) const;

 private:
  const Deps& deps_;
};

// Notes how the flow service answered a record flow's start (null: it did): its absence
// (no registered instance, here or as a cause) is logged once at warn level when it goes
// and once when it returns; true for such a failure, which the caller logs no further.
bool NoteFlowService(const std::exception* failure);

}  // namespace record::write::logic
