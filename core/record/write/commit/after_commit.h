// What a committed write of one record sends after the answer, in the record's turn.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/record/write/commit/record_turns.h"
#include "core/record/write/store.h"
#include "lib/context/context.h"

namespace record::write::logic {

// What a committed write of one record sends that its caller does not wait for: the
// "logHandle", "tabledata" and "data" messages, the custom change message and the record
// flows. Made before the write, whose store takes the record's turn through ordered()
// where the engine orders the record's writes (a write that ran no store takes it at its
// end); the sends given through context() are held in their order and handed to the
// request's after-answer hook when it ends, for the record's turn. A write that fails
// after its commit still sends what it held.
class AfterCommit {
 public:
  AfterCommit(std::shared_ptr<RecordTurns> turns, const ctx::Context& c, std::string record);
  ~AfterCommit();
  AfterCommit(const AfterCommit&) = delete;
  AfterCommit& operator=(const AfterCommit&) = delete;

  // The request's context, for the steps whose sends are to be held.
  const ctx::Context& context() const { return holding_; }
  void Hold(std::function<void(const ctx::Context&)> send);
  // Takes the record's next turn, handing back empty the one taken before (a transaction
  // run again).
  void TakeTurn();
  // TakeTurn, and the hold of the record's later writers, as the store's `ordered` turn.
  const store::OrderedTurn* ordered() const { return &turn_step_; }

 private:
  std::shared_ptr<RecordTurns> turns_;
  const ctx::Context request_;
  const ctx::Context holding_;
  const std::string record_;
  uint64_t turn_ = 0;  // none taken yet
  const store::OrderedTurn turn_step_;
  RecordTurns::Sends sends_;
};

// Runs the send now, or holds it where `c` is an AfterCommit's context.
void Send(const ctx::Context& c, std::function<void(const ctx::Context&)> send);

}  // namespace record::write::logic
