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
    const uint64_t hash = Hash(text);
    const auto mark = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.data == nullptr) {
        slot = Slot{text.empty() ? "" : text.data(), static_cast<uint32_t>(text.size()), mark};
        if (++size_ * 2 > mask_ + 1) Grow();
        return true;
      }
      // The hash's high half and the length decide nearly every slot without a comparison.
      if (slot.mark == mark && slot.size == text.size() && std::memcmp(slot.data, text.data(), text.size()) == 0) {
        return false;
      }
    }
  }

  size_t size() const { return size_; }

 private:
  // A free slot has no data.
  struct Slot {
    const char* data;
    uint32_t size;
    uint32_t mark;  // the hash's high half
  };
  static constexpr size_t kInlineSlots = 512;

  // Eight bytes at a step, inline, the shorter tails read as overlapping words: ids are
  // short, and a call per id to the library's hash was a third of the set's time.
  static uint64_t Hash(std::string_view text) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = (n + 1) * kMul;
    const auto mix = [&](uint64_t word) {
      h = (h ^ word) * kMul;
      h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) mix(Load<uint64_t>(p));
    if (n >= 4) {
      mix(Load<uint32_t>(p) | uint64_t(Load<uint32_t>(p + n - 4)) << 32);
    } else if (n > 0) {
      mix(uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16);
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
  }
  template <class Word>
  static Word Load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }

  static size_t CapacityFor(size_t expected) {
    size_t capacity = 16;
    while (capacity < 2 * expected + 2) capacity *= 2;
    return capacity;
  }

  void Reset(size_t capacity) {
    if (capacity <= kInlineSlots) {
      slots_ = reinterpret_cast<Slot*>(inline_);
      for (size_t i = 0; i < capacity; ++i) new (&slots_[i]) Slot{nullptr, 0, 0};
    } else {
      heap_ = std::make_unique<Slot[]>(capacity);
      slots_ = heap_.get();
    }
    mask_ = capacity - 1;
    size_ = 0;
  }

  void Grow() {
    Slot* const old = slots_;
    const size_t old_capacity = mask_ + 1;
    const std::unique_ptr<Slot[]> old_heap = std::move(heap_);  // holds `old` when on the heap
    heap_ = std::make_unique<Slot[]>(old_capacity * 2);
    slots_ = heap_.get();
    mask_ = old_capacity * 2 - 1;
    size_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].data != nullptr) Insert(std::string_view(old[i].data, old[i].size));
    }
  }

  alignas(Slot) std::byte inline_[kInlineSlots * sizeof(Slot)];
  std::unique_ptr<Slot[]> heap_;
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace util
