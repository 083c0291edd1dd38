// The trace provider: starts spans and hands ended ones to its processor. One provider
// serves the process (SetTracerProvider); the server filters start each call's span
// from it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/trace/processor.h"
#include "lib/trace/span.h"

namespace trace {

struct Resource {
  Attributes attributes;  // sorted by key
  std::string schema_url;
};

// The resource of OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values percent-decoded) and
// OTEL_SERVICE_NAME (over "service.name"), with "service.name" = server_name and
// "service.version" = "4.0.0" set over both, under the 1.21.0 conventions' schema.
Resource ServiceResource(const std::string& server_name);

class TracerProvider {
 public:
  TracerProvider(std::shared_ptr<SpanProcessor> processor, Resource resource);

  // A child of `parent` when it is valid, else the root of a new trace. Every span is
  // recorded.
  std::unique_ptr<Span> StartSpan(std::string name, SpanKind kind, const std::optional<SpanContext>& parent,
                                  std::string scope) const;
  // Writes the queued spans; spans ended later are dropped.
  void Shutdown();
  const Resource& resource() const { return resource_; }

 private:
  std::shared_ptr<SpanProcessor> processor_;
  Resource resource_;
};

void SetTracerProvider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> GetTracerProvider();

// A span of the process-wide provider; with none installed the span has its ids but is
// not recorded.
std::unique_ptr<Span> StartSpan(std::string name, SpanKind kind, const std::optional<SpanContext>& parent,
                                std::string scope);

}  // namespace trace
