// What a committed record write sends after the answer, in the record's turn.
#include <exception>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/oplog/face/writer.h"
#include "core/record/write/logic_impl.h"
#include "lib/context/after_answer.h"
#include "lib/log/go_on.h"

namespace record::write::logic {

namespace {

// Set only on an AfterCommit's own context, which lives no longer than the write step
// that holds it: sends capture the request's context, never this one.
inline const ctx::Key<AfterCommit*> kAfterCommitKey{"record.afterCommit"};

// Each send logs its own failures; what one lets through is logged here, and the
// record's later sends still go.
void SendGuarded(const std::function<void()>& send) {
  logger::GoOn(logger::Level::kWarn, "记录提交后的发送失败:%s", send);
}

}  // namespace

uint64_t RecordTurns::Take(const std::string& record) {
  std::lock_guard lock(mu_);
  return ++records_[record].taken;
}

std::unique_lock<std::mutex> RecordTurns::Hold(const std::string& record) {
  return std::unique_lock(holds_[std::hash<std::string>{}(record) % holds_.size()]);
}

std::vector<std::unique_lock<std::mutex>> RecordTurns::HoldAll(const std::vector<std::string>& records) {
  std::vector<char> taken(holds_.size(), 0);
  for (const auto& record : records) taken[std::hash<std::string>{}(record) % holds_.size()] = 1;
  std::vector<std::unique_lock<std::mutex>> out;
  for (size_t i = 0; i < holds_.size(); ++i) {
    if (taken[i]) out.emplace_back(holds_[i]);
  }
  return out;
}

void RecordTurns::Hand(const std::string& record, uint64_t turn, Sends sends) {
  std::unique_lock lock(mu_);
  Turns& turns = records_[record];  // stays in place: only its sender erases it
  turns.waiting.emplace(turn, std::move(sends));
  if (turns.sending) return;  // the thread sending the record's turns sends this one too
  turns.sending = true;
  for (auto next = turns.waiting.find(turns.next); next != turns.waiting.end();
       next = turns.waiting.find(turns.next)) {
    Sends due = std::move(next->second);
    turns.waiting.erase(next);
    ++turns.next;
    lock.unlock();
    for (const auto& send : due) SendGuarded(send);
    lock.lock();
  }
  turns.sending = false;
  if (turns.waiting.empty() && turns.next > turns.taken) records_.erase(record);
}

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

AfterCommit TableData::Committed(const ctx::Context& c, const InputParam& in, const std::string& id) const {
  std::string record = in.project;
  record.append(1, '\0').append(in.table_id).append(1, '\0').append(id);
  return AfterCommit(turns_, c, std::move(record));
}

std::vector<std::unique_ptr<AfterCommit>> TableData::CommittedEach(const ctx::Context& c, const InputParam& in,
                                                                   const std::vector<std::string>& ids) const {
  std::vector<std::unique_ptr<AfterCommit>> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    out.emplace_back(new AfterCommit(Committed(c, in, id)));
    out.back()->TakeTurn();  // the batch committed all of them
  }
  return out;
}

void TableData::Send(const ctx::Context& c, std::function<void(const ctx::Context&)> send) const {
  if (AfterCommit* const* after = c.Get(kAfterCommitKey)) return (*after)->Hold(std::move(send));
  send(c);
}

void TableData::FinishLog(const ctx::Context& c, JoinedLog& joined) const {
  if (!joined.entry) return;
  std::shared_ptr<oplog::logic::TransactedEntry> entry = std::move(joined.entry);
  if (!entry->Store()) return;
  // The entry announces under its own context and writer, which the send keeps.
  Send(c, [entry, context = joined.context, log = deps_.log](const ctx::Context&) { entry->Announce(); });
}

}  // namespace record::write::logic
