// Where an answer's bytes come from: the HTTP stream of a query, or bytes at hand (tests,
// benchmarks).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace flux::query {

class Body {
 public:
  virtual ~Body() = default;
  // Appends the next piece to `out`; false at the end. Throws std::runtime_error when the
  // stream broke.
  virtual bool Read(std::string& out) = 0;
  // Ends the stream. Throws std::runtime_error when the answer as a whole failed (the
  // store refused the request).
  virtual void Close() = 0;
};

// Bytes at hand, handed over in pieces of `piece` bytes (0: all at once).
class StringBody final : public Body {
 public:
  explicit StringBody(std::string bytes, size_t piece = 0) : bytes_(std::move(bytes)), piece_(piece) {}
  bool Read(std::string& out) override {
    if (at_ >= bytes_.size()) return false;
    const size_t n = piece_ == 0 ? bytes_.size() - at_ : std::min(piece_, bytes_.size() - at_);
    out.append(bytes_, at_, n);
    at_ += n;
    return true;
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t piece_;
  size_t at_ = 0;
};

}  // namespace flux::query
