// The way from an ended span to the exporter: a bounded queue written in batches by a
// background thread, each batch exported on one long-lived thread of its own. A full queue drops the span; a request never waits for the exporter.
// An export that outlives the export limit is abandoned and logged, and the shutdown's
// writing of what is queued takes at most that limit in all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/trace/span.h"

namespace trace {

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Throws when the batch cannot be written.
  virtual void Export(const std::vector<SpanData>& batch) = 0;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(SpanData span) = 0;
  // Writes what is queued; later spans are dropped.
  virtual void Shutdown() = 0;
};

struct BatchOptions {
  size_t max_queue_size = 2048;
  size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};

  // The defaults with OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_MAX_EXPORT_BATCH_SIZE,
  // OTEL_BSP_SCHEDULE_DELAY and OTEL_BSP_EXPORT_TIMEOUT (milliseconds) applied; a value
  // that is not a positive whole number is ignored; a batch never exceeds the queue.
  static BatchOptions FromEnvironment();
};

class ExportThread;

class BatchSpanProcessor : public SpanProcessor {
 public:
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchOptions options);
  ~BatchSpanProcessor() override;

  void OnEnd(SpanData span) override;
  void Shutdown() override;

  uint64_t Dropped() const;
  const BatchOptions& options() const { return opts_; }

 private:
  void Loop();
  void ExportQueued(std::unique_lock<std::mutex>& lock, bool all);

  std::shared_ptr<SpanExporter> exporter_;
  const BatchOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<SpanData> queue_;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::unique_ptr<ExportThread> export_thread_;  // used by worker_ only
  std::thread worker_;
};

}  // namespace trace
