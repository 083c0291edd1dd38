// One deflate stream made on several threads: the data cut into blocks, each deflated on a
// worker with the 32 KiB before it as its dictionary and ended by a sync flush on a byte
// boundary (the last one final), so the blocks joined in order are one raw deflate stream
// a reader inflates as any other, barely larger than one made on one thread. The blocks'
// CRC-32s are combined as they come back.
//
//   DeflatePool pool(2);
//   ParallelDeflate deflate(pool, [&](std::string_view bytes) { Emit(bytes); });
//   deflate.Write(data);
//   const uint32_t crc = deflate.Finish();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zipio {

// The workers, shared by the streams of one writer (one entry after another).
class DeflatePool {
 public:
  struct Block;
  explicit DeflatePool(unsigned workers);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  void Submit(std::shared_ptr<Block> block);
  // Blocks until the block is deflated; rethrows what deflating it threw.
  void Wait(Block& block);

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable queued_, done_;
  std::deque<std::shared_ptr<Block>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The cores this process may run on (its affinity), at least 1.
unsigned AllowedCores();

class ParallelDeflate {
 public:
  using Out = std::function<void(std::string_view bytes)>;
  ParallelDeflate(DeflatePool& pool, Out out);
  ~ParallelDeflate();

  void Write(std::string_view data);
  // Ends the stream and answers the CRC-32 of all the data written.
  uint32_t Finish();

 private:
  void Send(bool last);
  void EmitOldest();

  DeflatePool& pool_;
  Out out_;
  std::string block_;
  std::string dictionary_;  // the last 32 KiB of the data sent before the block
  std::deque<std::shared_ptr<DeflatePool::Block>> sent_;
  uint32_t crc_ = 0;
};

}  // namespace zipio
