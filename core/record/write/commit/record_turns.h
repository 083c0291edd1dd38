// The order of the sends of one record's committed writes in this process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace record::write::logic {

// The turns of the records' writes in this process. Each committed write of a record takes
// the next turn of that record; what it hands for its turn is sent once every earlier turn
// of the record was handed and sent, so that a later write's messages never overtake an
// earlier one's, whichever answer is written first.
class RecordTurns {
 public:
  using Sends = std::vector<std::function<void()>>;
  uint64_t Take(const std::string& record);
  // Keeps the record's later writers in this process waiting until the holder's turn is
  // taken (one of a few locks, shared by the records that hash alike).
  std::unique_lock<std::mutex> Hold(const std::string& record);
  // Hold for many records at once: each of their locks taken once, in one order.
  std::vector<std::unique_lock<std::mutex>> HoldAll(const std::vector<std::string>& records);
  // Sends in order on the calling thread, with those of later turns already handed. Each
  // turn taken must be handed once, with nothing to send where there is nothing.
  void Hand(const std::string& record, uint64_t turn, Sends sends);

 private:
  struct Turns {
    uint64_t taken = 0;
    uint64_t next = 1;
    std::map<uint64_t, Sends> waiting;
    bool sending = false;  // a thread sends this record's turns
  };
  std::mutex mu_;
  std::unordered_map<std::string, Turns> records_;
  std::array<std::mutex, 64> holds_;
};

}  // namespace record::write::logic
