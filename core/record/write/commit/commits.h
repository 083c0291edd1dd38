// What follows the commit of a record write: the record's turn, its broker messages and
// the drop of its cached copy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/record/write/commit/after_commit.h"
#include "core/record/write/commit/record_turns.h"
#include "core/record/write/deps.h"
#include "lib/context/context.h"

namespace record::write::logic {

class Commits {
 public:
  Commits(const Deps& deps, std::shared_ptr<RecordTurns> turns) : deps_(deps), turns_(std::move(turns)) {}

  // What follows the write of record `id` is held under the returned context(); the
  // write's store takes its turn (WriteInput::ordered).
  AfterCommit Committed(const ctx::Context& c, const InputParam& in, const std::string& id) const;
  // As Committed, for each record of a batch's commit.
  std::vector<std::unique_ptr<AfterCommit>> CommittedEach(const ctx::Context& c, const InputParam& in,
                                                          const std::vector<std::string>& ids) const;
  void Publish(const ctx::Context& c, std::vector<std::string> topic, const std::string& body) const;
  void ForgetCached(const ctx::Context& c, const InputParam& in, const std::string& id) const;
  // As ForgetCached for each of the ids, in one round trip.
  void ForgetCached(const ctx::Context& c, const InputParam& in, const std::vector<std::string>& ids) const;

  // The records' turns, shared with the other writers of record rows (the point writes).
  const std::shared_ptr<RecordTurns>& turns() const { return turns_; }

 private:
  const Deps& deps_;
  std::shared_ptr<RecordTurns> turns_;
};

}  // namespace record::write::logic
