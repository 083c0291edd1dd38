/*
 * Holds the process-wide trace provider, starts spans from it and builds the resource that
 * describes the service. A started span gets its ids and start time here, together with a share of
 * the processor that receives it when it ends. Setting a provider moves a counter, and each thread
 * compares that counter with its own cached copy before it loads the shared pointer again.
 */
#include "lib/trace/provider.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <map>
#include <string_view>

namespace trace {
namespace {

std::atomic<std::shared_ptr<TracerProvider>>& Global() {
  static std::atomic<std::shared_ptr<TracerProvider>> provider;
  return provider;
}

// Counts the changes of the provider. Every request starts a span, and the atomic
// shared_ptr's load takes a lock that the request threads then spin on; a thread instead
// keeps the provider it last loaded, weakly (it keeps nothing alive), until the count moves.
std::atomic<uint64_t> generation{0};

struct SeenProvider {
  // No real count has this value in practice, so a thread's first lookup loads the provider.
  uint64_t generation = ~uint64_t{0};
  std::weak_ptr<TracerProvider> provider;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Turns "%2C" into ",". A "%" without two hex digits after it, as in "5%" or "%zz", is copied as
// it stands.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Resource ServiceResource(const std::string& server_name) {
  // The map sorts the attributes by key, and a key given twice keeps its later value.
  std::map<std::string, std::string> attrs;
  if (const char* list = std::getenv("OTEL_RESOURCE_ATTRIBUTES")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      // Split before decoding, so an encoded comma stays inside its value: "a=1,b,c=x%2Cy" gives a
      // = "1" and c = "x,y", and "b" is left out. Keys are trimmed but not decoded.
      const std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;  // a malformed pair is left out
      const std::string key(Trim(item.substr(0, eq)));
      if (!key.empty()) attrs[key] = PercentDecoded(Trim(item.substr(eq + 1)));
    }
  }
  if (const char* name = std::getenv("OTEL_SERVICE_NAME"); name != nullptr && *name != '\0') {
    attrs["service.name"] = name;
  }
  // Set after the environment was read, so these two replace its values.
  attrs["service.name"] = server_name;
  attrs["service.version"] = "4.0.0";
  Resource r;
  r.schema_url = "https://opentelemetry.io/schemas/1.21.0";
  for (auto& [k, v] : attrs) r.attributes.emplace_back(k, json::value(v));
  return r;
}

TracerProvider::TracerProvider(std::shared_ptr<SpanProcessor> processor, Resource resource)
    : processor_(std::move(processor)), resource_(std::move(resource)) {}

std::unique_ptr<Span> TracerProvider::StartSpan(std::string name, SpanKind kind,
                                                const std::optional<SpanContext>& parent, std::string scope) const {
  SpanData d;
  d.name = std::move(name);
  d.kind = kind;
  d.scope = std::move(scope);
  d.start = std::chrono::system_clock::now();
  // An absent or invalid parent leaves d.parent all zero, which marks the span as a root.
  if (parent && parent->Valid()) {
    d.parent = *parent;
    d.context.trace_id = parent->trace_id;
  } else {
    d.context.trace_id = NewTraceID();
  }
  d.context.span_id = NewSpanID();
  // The span shares ownership of the processor, so it can end after this provider is gone.
  return std::make_unique<Span>(std::move(d), processor_);
}

void TracerProvider::Shutdown() {
  if (processor_) processor_->Shutdown();
}

void SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  Global().store(std::move(provider));
  // Moved after the store: a thread that reads the new count with acquire then also loads the new
  // provider or a later one.
  generation.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<TracerProvider> GetTracerProvider() {
  thread_local SeenProvider seen;
  // The count is read before the provider. If the provider changes in between, the older count is
  // what gets remembered, and the next call loads again.
  const uint64_t now = generation.load(std::memory_order_acquire);
  if (seen.generation != now) {
    std::shared_ptr<TracerProvider> p = Global().load();
    seen.provider = p;
    seen.generation = now;
    return p;
  }
  // Null when no provider is installed or the remembered one has been destroyed.
  return seen.provider.lock();
}

std::unique_ptr<Span> StartSpan(std::string name, SpanKind kind, const std::optional<SpanContext>& parent,
                                std::string scope) {
  if (auto p = GetTracerProvider()) return p->StartSpan(std::move(name), kind, parent, std::move(scope));
  // The temporary provider may die at once, since the span keeps no reference to it; its null
  // processor leaves the span unrecorded.
  return TracerProvider(nullptr, {}).StartSpan(std::move(name), kind, parent, std::move(scope));
}

}  // namespace trace
