// A request body that stays in memory up to a limit and moves to a temporary file
// beyond it, so that large uploads do not have to fit in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http/spool_budget.h"

namespace http {

class Body {
 public:
  static constexpr size_t kDefaultMemoryLimit = size_t{32} << 20;

  explicit Body(size_t memory_limit = kDefaultMemoryLimit) : memory_limit_(memory_limit) {}
  Body(Body&& o) noexcept;
  Body& operator=(Body&& o) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // Bounds the body before any of it arrives: at most `limit` bytes, and what goes to a
  // temporary file taken from `spool` (may be null: no shared bound). Past either,
  // Expect and Append throw BodyTooLarge.
  void Bound(uint64_t limit, std::shared_ptr<SpoolBudget> spool);

  // Prepares for a body of the announced length: one beyond the memory limit goes to its
  // temporary file from the first byte instead of filling memory up to the limit first,
  // its whole length taken from the spool's bound at once.
  void Expect(uint64_t length);
  void Append(std::string_view data);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return fd_ >= 0; }
  // The open temporary file of a spilled body (-1 in memory), for readers that take a file.
  int fd() const { return fd_; }
  // The body when it is held in memory (empty text when spilled).
  std::string_view memory() const { return memory_; }
  // The whole body as text; reads the temporary file of a spilled body.
  std::string ReadAll() const;

  // The whole body as one view: the memory, or a read-only mapping of the file.
  class View {
   public:
    View(const char* data, size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
    View(View&& o) noexcept : data_(o.data_), size_(o.size_), mapped_(o.mapped_) { o.mapped_ = false; }
    View(const View&) = delete;
    ~View();
    std::string_view data() const { return {data_, size_}; }
    // Lets go of the mapped pages before `offset`, which a reading through has passed, so
    // that they do not stay resident; read again, they come back from the file.
    void Release(size_t offset) const;

   private:
    const char* data_;
    size_t size_;
    bool mapped_;
    mutable size_t released_ = 0;
  };
  View Map() const;

 private:
  void Spill(uint64_t reserve);
  void Reset();
  void TakeSpool(uint64_t n);

  size_t memory_limit_;
  uint64_t limit_ = std::numeric_limits<uint64_t>::max();
  std::shared_ptr<SpoolBudget> spool_;
  uint64_t spooled_ = 0;  // taken from spool_
  std::string memory_;
  size_t size_ = 0;
  int fd_ = -1;
  std::string path_;
};

}  // namespace http
