#include "lib/trace/processor.h"

#include <charconv>
#include <cstdlib>
#include <future>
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

// Runs one export on a thread of its own and waits for it at most `limit`. An export that
// outlives the limit is abandoned: its thread finishes alone, holding the exporter, and
// the batch counts as lost. Answers whether the export finished in time; its own failure
// is rethrown.
bool ExportWithin(const std::shared_ptr<SpanExporter>& exporter, std::vector<SpanData> batch,
                  std::chrono::milliseconds limit) {
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> result = finished->get_future();
  std::thread([exporter, batch = std::move(batch), finished] {
    try {
      exporter->Export(batch);
      finished->set_value();
    } catch (...) {
      finished->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_for(limit) == std::future_status::timeout) return false;
  result.get();
  return true;
}

}  // namespace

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
    : exporter_(std::move(exporter)), opts_(options), worker_([this] { Loop(); }) {}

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
      in_time = ExportWithin(exporter_, std::move(batch), limit);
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
