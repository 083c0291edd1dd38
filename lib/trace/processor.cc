#include "lib/trace/processor.h"

#include <charconv>
#include <cstdlib>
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
// of what is queued now, or everything at shutdown.
void BatchSpanProcessor::ExportQueued(std::unique_lock<std::mutex>& lock, bool all) {
  size_t rounds = all ? SIZE_MAX : (queue_.size() + opts_.max_export_batch_size - 1) / opts_.max_export_batch_size;
  while (!queue_.empty() && rounds-- > 0) {
    const size_t n = std::min(queue_.size(), opts_.max_export_batch_size);
    std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    lock.unlock();
    try {
      exporter_->Export(batch);
    } catch (const std::exception& e) {
      logger::Errorf("导出链路追踪数据错误: %s", e.what());
    }
    lock.lock();
  }
}

}  // namespace trace
