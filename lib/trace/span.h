// Spans: one timed operation of a trace, with its attributes and status. A span is ended
// once; its record then goes to the provider's processor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "lib/trace/ids.h"

namespace trace {

enum class SpanKind { kInternal = 1, kServer = 2, kClient = 3, kProducer = 4, kConsumer = 5 };
enum class StatusCode { kUnset, kError, kOk };

using Attributes = std::vector<std::pair<std::string, json::value>>;

// What an ended span leaves behind.
struct SpanData {
  std::string name;
  SpanContext context;
  SpanContext parent;  // invalid for a root span
  SpanKind kind = SpanKind::kInternal;
  std::chrono::system_clock::time_point start, end;
  Attributes attributes;
  StatusCode status = StatusCode::kUnset;
  std::string status_description;
  std::string scope;  // the instrumentation scope's name
};

class SpanProcessor;

class Span {
 public:
  Span(SpanData data, std::shared_ptr<SpanProcessor> processor);
  // Ends the span when it was not ended yet.
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const SpanContext& Context() const { return data_.context; }
  void SetName(std::string name) { data_.name = std::move(name); }
  // A key set twice keeps the later value.
  void SetAttribute(std::string key, json::value value);
  void SetAttribute(std::string key, std::string_view text) { SetAttribute(std::move(key), json::value(text)); }
  void SetAttribute(std::string key, const char* text) { SetAttribute(std::move(key), json::value(text)); }
  void SetStatus(StatusCode code, std::string description = {});
  void End();

 private:
  SpanData data_;
  std::shared_ptr<SpanProcessor> processor_;  // null: not recorded
  bool ended_ = false;
};

}  // namespace trace
