#include "lib/trace/processor.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "lib/log/logger.h"

namespace trace {
namespace {

std::optional<int64_t> PositiveEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return std::nullopt;
  return n;
}

}  // namespace

// Runs exports one at a time on one long-lived thread and waits for each at most a limit.
// An export that outlives its limit is abandoned with its thread, which finishes alone
// holding the exporter (the batch counts as lost); the next export starts a new thread.
class ExportThread {
 public:
  explicit ExportThread(std::shared_ptr<SpanExporter> exporter) : exporter_(std::move(exporter)) {}
  ~ExportThread() { Leave(); }
  ExportThread(const ExportThread&) = delete;
  ExportThread& operator=(const ExportThread&) = delete;

  // Whether the export finished within `limit`; its own failure is rethrown.
  bool Run(std::vector<SpanData> batch, std::chrono::milliseconds limit) {
    if (!thread_.joinable()) {
      shared_ = std::make_shared<Shared>();
      thread_ = std::thread(Loop, shared_, exporter_);
    }
    std::unique_lock lock(shared_->mu);
    shared_->batch = std::move(batch);
    shared_->done = false;
    shared_->fault = nullptr;
    shared_->cv.notify_all();
    if (!shared_->cv.wait_for(lock, limit, [&] { return shared_->done; })) {
      shared_->quit = true;  // it ends once the export returns
      lock.unlock();
      thread_.detach();
      return false;
    }
    if (shared_->fault) std::rethrow_exception(shared_->fault);
    return true;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::vector<SpanData>> batch;  // waiting for the thread
    bool done = false;
    std::exception_ptr fault;
    bool quit = false;
  };

  static void Loop(std::shared_ptr<Shared> s, std::shared_ptr<SpanExporter> exporter) {
    std::unique_lock lock(s->mu);
    for (;;) {
      s->cv.wait(lock, [&] { return s->batch || s->quit; });
      if (!s->batch) return;
      std::vector<SpanData> batch = std::move(*s->batch);
      s->batch.reset();
      lock.unlock();
      std::exception_ptr fault;
      try {
        exporter->Export(batch);
      } catch (...) {
        fault = std::current_exception();
      }
      lock.lock();
      s->done = true;
      s->fault = fault;
      s->cv.notify_all();
      if (s->quit) return;
    }
  }

  // Ends the idle thread; called once no export is waited for.
  void Leave() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(shared_->mu);
      shared_->quit = true;
      shared_->cv.notify_all();
    }
    thread_.join();
  }

  std::shared_ptr<SpanExporter> exporter_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

BatchOptions BatchOptions::FromEnvironment() {
  BatchOptions o;
  if (auto v = PositiveEnv("OTEL_BSP_MAX_QUEUE_SIZE")) o.max_queue_size = static_cast<size_t>(*v);
  if (auto v = PositiveEnv("OTEL_BSP_MAX_EXPORT_BATCH_SIZE")) o.max_export_batch_size = static_cast<size_t>(*v);
  if (auto v = PositiveEnv("OTEL_BSP_SCHEDULE_DELAY")) o.schedule_delay = std::chrono::milliseconds(*v);
  if (auto v = PositiveEnv("OTEL_BSP_EXPORT_TIMEOUT")) o.export_timeout = std::chrono::milliseconds(*v);
  o.max_export_batch_size = std::min(o.max_export_batch_size, o.max_queue_size);
  return o;
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)), opts_(options), export_thread_(std::make_unique<ExportThread>(exporter_)),
      worker_([this] { Loop(); }) {}

BatchSpanProcessor::~BatchSpanProcessor() { Shutdown(); }

void BatchSpanProcessor::OnEnd(SpanData span) {
  std::lock_guard lock(mu_);
  if (stopping_ || queue_.size() >= opts_.max_queue_size) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
  if (queue_.size() >= opts_.max_export_batch_size) wake_.notify_one();
}

uint64_t BatchSpanProcessor::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void BatchSpanProcessor::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (worker_.joinable()) worker_.join();
}

void BatchSpanProcessor::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    wake_.wait_for(lock, opts_.schedule_delay,
                   [&] { return stopping_ || queue_.size() >= opts_.max_export_batch_size; });
    ExportQueued(lock, false);
  }
  ExportQueued(lock, true);
}

// Writes batches with mu_ released, so that requests keep queueing meanwhile: one round
// of what is queued now, or everything at shutdown. Each export gets the export limit; the
// whole of the shutdown's writing gets it once, so a stuck exporter never holds the
// shutdown longer, and what is left then is dropped.
void BatchSpanProcessor::ExportQueued(std::unique_lock<std::mutex>& lock, bool all) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point shutdown_deadline = Clock::now() + opts_.export_timeout;
  size_t rounds = all ? SIZE_MAX : (queue_.size() + opts_.max_export_batch_size - 1) / opts_.max_export_batch_size;
  // A shutdown arriving during a round of the timer ends the round: what is left is
  // written under the shutdown's own limit.
  while (!queue_.empty() && rounds-- > 0 && (all || !stopping_)) {
    auto limit = opts_.export_timeout;
    if (all) limit = std::chrono::ceil<std::chrono::milliseconds>(shutdown_deadline - Clock::now());
    if (limit <= std::chrono::milliseconds::zero()) {
      logger::Errorf("导出链路追踪数据超时，丢弃%d个span", static_cast<int64_t>(queue_.size()));
      dropped_ += queue_.size();
      queue_.clear();
      return;
    }
    const size_t n = std::min(queue_.size(), opts_.max_export_batch_size);
    std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    lock.unlock();
    bool in_time = true;
    try {
      in_time = export_thread_->Run(std::move(batch), limit);
    } catch (const std::exception& e) {
      logger::Errorf("导出链路追踪数据错误: %s", e.what());
    }
    lock.lock();
    if (!in_time) {
      logger::Errorf("导出链路追踪数据超时(%dms)，放弃%d个span", static_cast<int64_t>(limit.count()),
                     static_cast<int64_t>(n));
      dropped_ += n;
    }
  }
}

}  // namespace trace
