// The texts met so far, for finding repeats in a long list of ids in one pass: an
// open-addressing set of views (the texts stay where they are) whose slots live inside the
// object for lists of ordinary length, so that a list of a few hundred ids costs no
// allocation and no node per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace util {

class SeenTexts {
 public:
  // `expected`: about how many texts will be offered; the set grows past it when needed.
  explicit SeenTexts(size_t expected) { Reset(CapacityFor(expected)); }
  SeenTexts(const SeenTexts&) = delete;
  SeenTexts& operator=(const SeenTexts&) = delete;

  // True when the text was not met before (it is then kept); the text must outlive the set.
  bool Insert(std::string_view text) {
    if (text.data() == nullptr) text = std::string_view("", 0);  // a null view marks a free slot
    const size_t hash = Hash(text);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      std::string_view& slot = slots_[i];
      if (slot.data() == nullptr) {
        slot = text;
        if (++size_ * 2 > mask_ + 1) Grow();
        return true;
      }
      if (slot == text) return false;
    }
  }

  size_t size() const { return size_; }

 private:
  static constexpr size_t kInlineSlots = 512;

  // A hash of eight bytes at a step, inline: ids are short, and a call per id to the
  // library's hash was a third of the set's time.
  static size_t Hash(std::string_view text) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    uint64_t h = text.size() * kMul;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * kMul;
      h ^= h >> 29;
    }
    if (n > 0) {
      uint64_t word = 0;
      std::memcpy(&word, p, n);
      h = (h ^ word) * kMul;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }

  static size_t CapacityFor(size_t expected) {
    size_t capacity = 16;
    while (capacity < 2 * expected + 2) capacity *= 2;
    return capacity;
  }

  void Reset(size_t capacity) {
    if (capacity <= kInlineSlots) {
      slots_ = reinterpret_cast<std::string_view*>(inline_);
    } else {
      heap_ = std::make_unique<std::string_view[]>(capacity);
      slots_ = heap_.get();
    }
    for (size_t i = 0; i < capacity; ++i) new (&slots_[i]) std::string_view();
    mask_ = capacity - 1;
    size_ = 0;
  }

  void Grow() {
    std::string_view* const old = slots_;
    const size_t old_capacity = mask_ + 1;
    const std::unique_ptr<std::string_view[]> old_heap = std::move(heap_);  // holds `old` when on the heap
    heap_ = std::make_unique<std::string_view[]>(old_capacity * 2);
    slots_ = heap_.get();
    mask_ = old_capacity * 2 - 1;
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].data() != nullptr) Insert(old[i]);
    }
  }

  alignas(std::string_view) std::byte inline_[kInlineSlots * sizeof(std::string_view)];
  std::unique_ptr<std::string_view[]> heap_;
  std::string_view* slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace util
