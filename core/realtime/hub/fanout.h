// The threads that offer each published value to the sessions of its registry list.
//
// Every session belongs to one lane (by its key's spread), and each lane is one thread
// with its own queue: a session's values are offered in the order they were published,
// and the lanes share out the sessions of a large list. Offering only filters a value and
// queues its frame in the session's send queue, where a session that does not keep up
// loses its own oldest values; the lanes themselves drop nothing. A lane whose queue holds
// `backlog` values makes the publisher wait until it has room, so a stream faster than
// the cores can offer slows its source instead of thinning every session's stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/realtime/hub/event.h"
#include "core/realtime/hub/registry.h"

namespace realtime::hub {

class Fanout {
 public:
  Fanout(size_t lanes, size_t backlog);
  ~Fanout();  // Stop with no time to drain
  Fanout(const Fanout&) = delete;
  Fanout& operator=(const Fanout&) = delete;

  // Hands the value to the lanes that hold a session of the list; waits only while one of
  // them is full. Nothing is taken once Stop began.
  void Publish(std::shared_ptr<const Registry::List> list, EventPtr event);
  // Offers what is queued until the lanes are empty or `limit` passed; the rest is dropped
  // and counted. The threads end.
  void Stop(std::chrono::milliseconds limit);
  // Waits until every value published before was offered, at most `limit`.
  bool WaitIdle(std::chrono::milliseconds limit) const;
  // The values left unoffered at Stop, and those published after it.
  uint64_t dropped() const;
  size_t lanes() const { return lanes_.size(); }

 private:
  struct Item {
    std::shared_ptr<const Registry::List> list;
    EventPtr event;
  };
  struct Lane {
    mutable std::mutex mu;
    std::condition_variable wake, room;
    mutable std::condition_variable idle;
    std::deque<Item> queue;
    bool busy = false;  // offering a batch taken from the queue
    bool stopping = false;
    uint64_t dropped = 0;
    std::thread thread;
  };
  void Run(size_t index);
  bool Push(Lane& lane, const Item& item);

  const size_t backlog_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace realtime::hub
