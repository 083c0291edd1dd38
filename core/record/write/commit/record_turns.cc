// The turns of the records' writes in this process.
#include "core/record/write/commit/record_turns.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "lib/log/go_on.h"

namespace record::write::logic {

namespace {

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
  for (auto next = turns.waiting.find(turns.next); next != turns.waiting.end(); next = turns.waiting.find(turns.next)) {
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

}  // namespace record::write::logic
