/*
 * Keeps the record of a running operation and hands it to the processor once, at End or on
 * destruction. No lock guards the record, so calls on one span must not overlap.
 */
#include "lib/trace/span.h"

#include "lib/trace/processor.h"

namespace trace {

Span::Span(SpanData data, std::shared_ptr<SpanProcessor> processor)
    : data_(std::move(data)), processor_(std::move(processor)) {}

Span::~Span() { End(); }

void Span::SetAttribute(std::string key, json::value value) {
  for (auto& [k, v] : data_.attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  data_.attributes.emplace_back(std::move(key), std::move(value));
}

void Span::SetStatus(StatusCode code, std::string description) {
  data_.status = code;
  // Any status but an error clears the description, including one set earlier.
  data_.status_description = code == StatusCode::kError ? std::move(description) : std::string();
}

void Span::End() {
  if (ended_) return;
  ended_ = true;
  data_.end = std::chrono::system_clock::now();
  // The record is moved away, so attributes set after this reach no exporter.
  if (processor_) processor_->OnEnd(std::move(data_));
}

}  // namespace trace
