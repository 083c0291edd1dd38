#include "lib/trace/stdout_exporter.h"

#include <cstdio>

#include "lib/format/sprintf.h"

namespace trace {
namespace {

const char* KindName(SpanKind k) {
  switch (k) {
    case SpanKind::kServer: return "server";
    case SpanKind::kClient: return "client";
    case SpanKind::kProducer: return "producer";
    case SpanKind::kConsumer: return "consumer";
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

// RFC 3339 in UTC with nanoseconds.
std::string TimeText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const year_month_day ymd(day);
  const hh_mm_ss tod(ns - day);
  return format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%09dZ", int(ymd.year()), unsigned(ymd.month()),
                         unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                         tod.subseconds().count());
}

json::value ContextJson(const SpanContext& c) {
  json::object o;
  o["TraceID"] = Hex(c.trace_id);
  o["SpanID"] = Hex(c.span_id);
  o["TraceFlags"] = format::Sprintf("%02x", c.flags);
  o["Remote"] = c.remote;
  return o;
}

json::value AttributesJson(const Attributes& attrs) {
  json::array a;
  for (const auto& [k, v] : attrs) a.push_back(json::object{{"Key", k}, {"Value", v}});
  return a;
}

}  // namespace

StdoutExporter::StdoutExporter(std::shared_ptr<logger::Writer> out, Resource resource)
    : out_(std::move(out)), resource_(std::move(resource)) {}

std::string StdoutExporter::Line(const SpanData& s) const {
  json::object o;
  o["Name"] = s.name;
  o["SpanContext"] = ContextJson(s.context);
  o["Parent"] = ContextJson(s.parent);
  o["SpanKind"] = KindName(s.kind);
  o["StartTime"] = TimeText(s.start);
  o["EndTime"] = TimeText(s.end);
  o["Attributes"] = AttributesJson(s.attributes);
  o["Events"] = json::array();
  o["Links"] = json::array();
  o["Status"] = json::object{{"Code", StatusName(s.status)}, {"Description", s.status_description}};
  o["Resource"] = AttributesJson(resource_.attributes);
  o["SchemaURL"] = resource_.schema_url;
  o["InstrumentationScope"] = json::object{{"Name", s.scope}, {"Version", ""}};
  return json::MarshalOrdered(o);
}

void StdoutExporter::Export(const std::vector<SpanData>& batch) {
  for (const auto& s : batch) out_->Write(Line(s) + "\n");
}

std::function<void()> InitStdoutExporter(const std::string& server_name, std::shared_ptr<logger::Writer> out) {
  if (!out) out = logger::NewStreamWriter(stdout);
  auto exporter = std::make_shared<StdoutExporter>(std::move(out), ServiceResource(server_name));
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, BatchOptions::FromEnvironment());
  auto provider = std::make_shared<TracerProvider>(processor, ServiceResource(server_name));
  SetTracerProvider(provider);
  return [provider] {
    provider->Shutdown();
    // Spans ended after the shutdown are not recorded.
    if (GetTracerProvider() == provider) SetTracerProvider(nullptr);
  };
}

}  // namespace trace
