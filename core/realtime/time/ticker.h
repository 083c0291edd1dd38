// The timer of the time streams: each stream gets its text at once and then every period
// after its previous one, from one thread for all streams, so an idle stream costs an
// entry, not a thread. A stream ends when its channel closes or takes no more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/push_channel.h"

namespace realtime::time {

class Ticker {
 public:
  Ticker();
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  void Add(std::shared_ptr<http::PushChannel> channel, std::chrono::milliseconds period,
           std::function<std::string()> text);
  void Stop();

 private:
  struct Stream {
    std::chrono::steady_clock::time_point due;
    std::weak_ptr<http::PushChannel> channel;
    std::chrono::milliseconds period;
    std::function<std::string()> text;
  };
  struct Later {
    bool operator()(const std::shared_ptr<Stream>& a, const std::shared_ptr<Stream>& b) const { return a->due > b->due; }
  };
  void Loop();
  static bool Tick(Stream& s);

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<std::shared_ptr<Stream>, std::vector<std::shared_ptr<Stream>>, Later> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The current time in Unix milliseconds.
int64_t NowMilli();

}  // namespace realtime::time
