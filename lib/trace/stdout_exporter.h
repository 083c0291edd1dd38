// Writes each ended span to standard output as one JSON object on a line of its own:
// name, span context, parent, kind, start and end, attributes, events, links, status,
// resource and instrumentation scope.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/log/writer.h"
#include "lib/trace/processor.h"
#include "lib/trace/provider.h"

namespace trace {

class StdoutExporter : public SpanExporter {
 public:
  // Each line goes out in one write of the writer, so a span line never lands inside a
  // log line written to the same stream.
  StdoutExporter(std::shared_ptr<logger::Writer> out, Resource resource);
  void Export(const std::vector<SpanData>& batch) override;

  // The line of one span, without the line break.
  std::string Line(const SpanData& span) const;

 private:
  void AppendLine(std::string& out, const SpanData& span) const;

  std::shared_ptr<logger::Writer> out_;
  Resource resource_;
  std::string resource_tail_;
};

// Installs the process-wide provider: the exporter on standard output (or `out`) behind a
// batching processor with the environment's options, and the service's resource.
// Answers the shutdown, which writes the spans still queued.
std::function<void()> InitStdoutExporter(const std::string& server_name,
                                         std::shared_ptr<logger::Writer> out = nullptr);

}  // namespace trace
