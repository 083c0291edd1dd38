// What the tracing tests read back: the spans an exporter wrote and the log records of a
// server, both as JSON lines in memory writers.
#pragma once

#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/log/memory_writer.h"

namespace trace_test {

// Each line written, parsed.
inline std::vector<json::value> JsonLines(const logger::MemoryWriter& out) {
  std::vector<json::value> lines;
  for (const auto& line : out.Lines()) lines.push_back(json::Parse(line));
  return lines;
}

// The first JSON log record whose "msg" is message, else null.
inline json::value RecordWithMessage(const logger::MemoryWriter& logs, std::string_view message) {
  for (json::value& v : JsonLines(logs)) {
    if (const auto* m = v.as_object().if_contains("msg"); m && m->is_string() && m->as_string() == message) return v;
  }
  return nullptr;
}

}  // namespace trace_test
