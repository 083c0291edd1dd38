/*
 * Turns ended spans into lines of JSON and hands them to a log writer. Export builds a span's line
 * with AppendLine, which calls the small Append helpers; the text that depends on the resource
 * alone is rendered in the constructor and reused. The JSON is put together by hand, so key order,
 * commas and closing braces rest on the literals here. InitStdoutExporter chains exporter,
 * batching processor and provider, installs the provider and returns the closure that undoes this.
 */
#include "lib/trace/stdout_exporter.h"

#include <cstdio>

#include "lib/json/json.h"

namespace trace {
namespace {

const char* KindName(SpanKind k) {
  switch (k) {
    case SpanKind::kServer: return "server";
    case SpanKind::kClient: return "client";
    case SpanKind::kProducer: return "producer";
    case SpanKind::kConsumer: return "consumer";
    // Leaves the switch for the final return, which also answers a value outside the enumerators.
    case SpanKind::kInternal: break;
  }
  return "internal";
}

const char* StatusName(StatusCode c) {
  switch (c) {
    case StatusCode::kError: return "Error";
    case StatusCode::kOk: return "Ok";
    case StatusCode::kUnset: break;
  }
  return "Unset";
}

// RFC 3339 in UTC with nanoseconds, quoted.
void AppendTime(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  // Rounds down and not toward zero, so a time before 1970 falls on the day it belongs to and ns -
  // day is never negative.
  const auto day = floor<days>(ns);
  const year_month_day ymd(day);
  const hh_mm_ss tod(ns - day);
  char text[48];
  const int n = std::snprintf(text, sizeof text, "\"%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ\"", int(ymd.year()),
                              unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                              int(tod.minutes().count()), int(tod.seconds().count()),
                              static_cast<long long>(tod.subseconds().count()));
  out.append(text, static_cast<size_t>(n));
}

void AppendContext(std::string& out, const SpanContext& c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "{\"TraceID\":\"";
  out += Hex(c.trace_id);
  out += "\",\"SpanID\":\"";
  out += Hex(c.span_id);
  out += "\",\"TraceFlags\":\"";
  // High digit first: flags of 1 print as "01". The table has sixteen entries, so flags must fit
  // in an unsigned byte.
  out += kDigits[c.flags >> 4];
  out += kDigits[c.flags & 0xf];
  out += c.remote ? "\",\"Remote\":true}" : "\",\"Remote\":false}";
}

void AppendAttributes(std::string& out, const Attributes& attrs) {
  out += '[';
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"Key\":";
    json::AppendQuoted(out, attrs[i].first);
    out += ",\"Value\":";
    json::AppendMarshalOrdered(out, attrs[i].second);
    out += '}';
  }
  out += ']';
}

// What every line of a resource ends with, from "Resource" on, without the scope's name.
std::string ResourceTail(const Resource& resource) {
  // Starts with a comma and stops right after the "Name" key, so it is not JSON by itself:
  // AppendLine must put the scope's name next and close both open objects.
  std::string out = ",\"Resource\":";
  AppendAttributes(out, resource.attributes);
  out += ",\"SchemaURL\":";
  json::AppendQuoted(out, resource.schema_url);
  out += ",\"InstrumentationScope\":{\"Name\":";
  return out;
}

}  // namespace

// The tail is built from the member resource_, since the parameter has been moved from by then;
// this needs resource_ to be declared before resource_tail_.
StdoutExporter::StdoutExporter(std::shared_ptr<logger::Writer> out, Resource resource)
    : out_(std::move(out)), resource_(std::move(resource)), resource_tail_(ResourceTail(resource_)) {}

// Written field by field, in the order of the object it stands for: a span line is made
// for every request.
void StdoutExporter::AppendLine(std::string& out, const SpanData& s) const {
  out += "{\"Name\":";
  json::AppendQuoted(out, s.name);
  out += ",\"SpanContext\":";
  AppendContext(out, s.context);
  out += ",\"Parent\":";
  AppendContext(out, s.parent);
  out += ",\"SpanKind\":\"";
  out += KindName(s.kind);
  out += "\",\"StartTime\":";
  AppendTime(out, s.start);
  out += ",\"EndTime\":";
  AppendTime(out, s.end);
  out += ",\"Attributes\":";
  AppendAttributes(out, s.attributes);
  out += ",\"Events\":[],\"Links\":[],\"Status\":{\"Code\":\"";
  out += StatusName(s.status);
  out += "\",\"Description\":";
  json::AppendQuoted(out, s.status_description);
  // Closes "Status" and leaves the span's object open for the tail.
  out += '}';
  out += resource_tail_;
  json::AppendQuoted(out, s.scope);
  out += ",\"Version\":\"\"}}";
}

std::string StdoutExporter::Line(const SpanData& s) const {
  std::string out;
  AppendLine(out, s);
  return out;
}

void StdoutExporter::Export(const std::vector<SpanData>& batch) {
  // One buffer serves the whole batch.
  std::string line;
  for (const auto& s : batch) {
    line.clear();
    AppendLine(line, s);
    line += '\n';
    out_->Write(line);
  }
}

std::function<void()> InitStdoutExporter(const std::string& server_name, std::shared_ptr<logger::Writer> out) {
  if (!out) out = logger::NewStreamWriter(stdout);
  auto exporter = std::make_shared<StdoutExporter>(std::move(out), ServiceResource(server_name));
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, BatchOptions::FromEnvironment());
  auto provider = std::make_shared<TracerProvider>(processor, ServiceResource(server_name));
  SetTracerProvider(provider);
  // The closure shares ownership, so the provider lives as long as the returned function does.
  return [provider] {
    provider->Shutdown();
    // Spans ended after the shutdown are not recorded.
    if (GetTracerProvider() == provider) SetTracerProvider(nullptr);
  };
}

}  // namespace trace
