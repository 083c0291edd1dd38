// What a committed record write sends after the answer, in the record's turn.
#include "core/record/write/commit/after_commit.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/context/after_answer.h"

namespace record::write::logic {

namespace {

// Set only on an AfterCommit's own context, which lives no longer than the write step
// that holds it: sends capture the request's context, never this one.
inline const ctx::Key<AfterCommit*> kAfterCommitKey{"record.afterCommit"};

}  // namespace

AfterCommit::AfterCommit(std::shared_ptr<RecordTurns> turns, const ctx::Context& c, std::string record)
    : turns_(std::move(turns)),
      request_(c),
      holding_(c.With(kAfterCommitKey, this)),
      record_(std::move(record)),
      turn_step_{[this] { TakeTurn(); }, [this] { return turns_->Hold(record_); }} {}

void AfterCommit::TakeTurn() {
  if (turn_ != 0) turns_->Hand(record_, turn_, {});
  turn_ = turns_->Take(record_);
}

AfterCommit::~AfterCommit() {
  if (turn_ == 0) {
    if (sends_.empty()) return;  // nothing was written, nothing is owed
    turn_ = turns_->Take(record_);
  }
  if (sends_.empty()) {
    turns_->Hand(record_, turn_, {});
    return;
  }
  auto sends = std::make_shared<RecordTurns::Sends>(std::move(sends_));
  auto hand = [turns = turns_, record = record_, turn = turn_, sends] { turns->Hand(record, turn, std::move(*sends)); };
  try {
    ctx::RunAfterAnswer(request_, hand);
  } catch (const std::exception&) {  // no hook could take it: the turn is handed on here, not left open
    hand();
  }
}

void AfterCommit::Hold(std::function<void(const ctx::Context&)> send) {
  sends_.push_back([c = request_, send = std::move(send)] { send(c); });
}

void Send(const ctx::Context& c, std::function<void(const ctx::Context&)> send) {
  if (AfterCommit* const* after = c.Get(kAfterCommitKey)) return (*after)->Hold(std::move(send));
  send(c);
}

}  // namespace record::write::logic
