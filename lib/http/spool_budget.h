// The bytes of request bodies that may sit in temporary files at once, shared by every
// connection of a server: a body that would pass the bound is refused (413) before more of
// it is read, so that a few large requests cannot fill the temporary folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace http {

// Thrown by Body when a body grows past its own limit or the spool's bound; the server
// answers it with 413.
struct BodyTooLarge : std::length_error {
  using std::length_error::length_error;
};

class SpoolBudget {
 public:
  explicit SpoolBudget(uint64_t limit) : limit_(limit) {}

  // Takes n bytes of the bound: false, and nothing taken, when they do not fit.
  bool Take(uint64_t n) {
    uint64_t held = held_.load();
    do {
      if (n > limit_ || held > limit_ - n) return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
  }
  void Give(uint64_t n) { held_.fetch_sub(n); }
  uint64_t held() const { return held_.load(); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
};

}  // namespace http
