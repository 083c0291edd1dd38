// Sessions end with their tokens: every open session's token is checked again at a fixed
// interval with the frame's access check (signature, expiry, revocation, session marks,
// the token's project), and a session whose token no longer passes is closed with 1008
// "token ended". The revocation list and the session marks are mirrored in memory, so a
// check costs no round trip.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/push_channel.h"

namespace frame {
class AccessCheck;
}

namespace realtime::sessions {

class TokenWatch {
 public:
  TokenWatch(std::shared_ptr<const frame::AccessCheck> access, std::chrono::milliseconds period);
  ~TokenWatch();
  TokenWatch(const TokenWatch&) = delete;
  TokenWatch& operator=(const TokenWatch&) = delete;

  void Add(const std::shared_ptr<http::PushChannel>& channel, std::string token, std::string project);
  // Checks every session now (tests, and each interval).
  void CheckAll();
  void Stop();

 private:
  struct Watched {
    std::weak_ptr<http::PushChannel> channel;
    std::string token, project;
  };
  void Loop();

  std::shared_ptr<const frame::AccessCheck> access_;
  std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Watched> watched_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace realtime::sessions
