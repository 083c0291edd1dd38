#include "lib/zip/parallel_deflate.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace zipio {

namespace {

// Large enough that a block's dictionary and sync flush cost next to nothing in size,
// small enough that the blocks in flight stay a few megabytes.
constexpr size_t kBlockBytes = size_t{256} << 10;
constexpr size_t kDictionaryBytes = size_t{32} << 10;

}  // namespace

struct DeflatePool::Block {
  std::string in;
  std::string dictionary;
  bool last = false;
  uint64_t size = 0;  // of `in`, kept once it is freed
  std::string out;
  uint32_t crc = 0;
  bool done = false;
  std::exception_ptr error;
};

namespace {

// A worker's stream, reset for each block: level 6 (zlib's default, as `zip` uses), raw.
struct Stream {
  z_stream z{};
  Stream() {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zip: deflate setup failed");
    }
  }
  ~Stream() { deflateEnd(&z); }

  void Deflate(DeflatePool::Block& b) {
    if (deflateReset(&z) != Z_OK) throw std::runtime_error("zip: deflate failed");
    if (!b.dictionary.empty() &&
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(b.dictionary.data()),
                             static_cast<uInt>(b.dictionary.size())) != Z_OK) {
      throw std::runtime_error("zip: deflate failed");
    }
    z.next_in = reinterpret_cast<Bytef*>(b.in.data());
    z.avail_in = static_cast<uInt>(b.in.size());
    // The bound of a whole stream, and room for the sync flush's marker.
    b.out.resize(deflateBound(&z, static_cast<uLong>(b.in.size())) + 16);
    size_t used = 0;
    while (true) {
      z.next_out = reinterpret_cast<Bytef*>(b.out.data() + used);
      z.avail_out = static_cast<uInt>(b.out.size() - used);
      const int rc = deflate(&z, b.last ? Z_FINISH : Z_SYNC_FLUSH);
      used = b.out.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zip: deflate failed");
      if (b.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
      b.out.resize(b.out.size() * 2);
    }
    b.out.resize(used);
    b.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(b.in.data()), b.in.size()));
    b.in = std::string();
    b.dictionary = std::string();
  }
};

}  // namespace

DeflatePool::DeflatePool(unsigned workers) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) threads_.emplace_back([this] { Work(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& t : threads_) t.join();
}

void DeflatePool::Submit(std::shared_ptr<Block> block) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(block));
  }
  queued_.notify_one();
}

void DeflatePool::Wait(Block& block) {
  std::unique_lock lock(mu_);
  done_.wait(lock, [&] { return block.done; });
  if (block.error) std::rethrow_exception(block.error);
}

void DeflatePool::Work() {
  std::unique_ptr<Stream> stream;
  std::unique_lock lock(mu_);
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Block> block = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      if (!stream) stream = std::make_unique<Stream>();
      stream->Deflate(*block);
    } catch (...) {
      block->error = std::current_exception();
    }
    lock.lock();
    block->done = true;
    done_.notify_all();
  }
}

unsigned AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

ParallelDeflate::ParallelDeflate(DeflatePool& pool, Out out) : pool_(pool), out_(std::move(out)) {
  block_.reserve(kBlockBytes);
}

// Blocks still out when a stream is dropped half-way finish on their own; nothing waits.
ParallelDeflate::~ParallelDeflate() = default;

void ParallelDeflate::Write(std::string_view data) {
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kBlockBytes - block_.size());
    block_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (block_.size() == kBlockBytes) Send(false);
  }
}

void ParallelDeflate::Send(bool last) {
  auto block = std::make_shared<DeflatePool::Block>();
  block->dictionary = dictionary_;
  block->last = last;
  const size_t keep = std::min(block_.size(), kDictionaryBytes);
  if (block_.size() >= kDictionaryBytes) {
    dictionary_.assign(block_, block_.size() - keep, keep);
  } else {
    // A short block: the dictionary is what came before it and the block itself.
    dictionary_ += block_;
    if (dictionary_.size() > kDictionaryBytes) dictionary_.erase(0, dictionary_.size() - kDictionaryBytes);
  }
  block->in.swap(block_);
  block->size = block->in.size();
  block_.clear();
  block_.reserve(kBlockBytes);
  sent_.push_back(block);
  pool_.Submit(std::move(block));
  // At most two blocks per worker out at once: the rest of the data waits in the caller.
  while (sent_.size() > 2 * static_cast<size_t>(pool_.workers())) EmitOldest();
}

void ParallelDeflate::EmitOldest() {
  std::shared_ptr<DeflatePool::Block> block = std::move(sent_.front());
  sent_.pop_front();
  pool_.Wait(*block);
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, block->crc, static_cast<z_off_t>(block->size)));
  out_(block->out);
}

uint32_t ParallelDeflate::Finish() {
  Send(true);
  while (!sent_.empty()) EmitOldest();
  return crc_;
}

}  // namespace zipio
