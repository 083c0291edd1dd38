/*
 * Turns the values a context carries into the fields of a log record, and sets or reads some of
 * them singly. Texts are read through TextOf, which gives an empty text for a missing key, and
 * added through AddText, which drops empty texts, so a key set to nothing and a key never set look
 * the same in the record.
 */
#include "lib/log/context_fields.h"

#include <algorithm>

#include "lib/format/sprintf.h"
#include "lib/log/state.h"

namespace logger {
namespace {

std::string TextOf(const ctx::Context& c, const ctx::Key<std::string>& k) {
  const std::string* v = c.Get(k);
  return v ? *v : std::string();
}

// An empty text in the context gives way to the fallback just as a missing one does.
std::string TextOr(const ctx::Context& c, const ctx::Key<std::string>& k, const std::string& fallback) {
  std::string v = TextOf(c, k);
  return v.empty() ? fallback : v;
}

// A span id of the tracing module counts when it is there and not all zeros.
bool ValidSpanPart(const std::string& hex) {
  return !hex.empty() && std::any_of(hex.begin(), hex.end(), [](char ch) { return ch != '0'; });
}

void AddText(Fields& f, const char* key, std::string value) {
  if (!value.empty()) f.emplace_back(key, boost::json::string(value));
}

}  // namespace

std::string ErrorDetail(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    // An exception_ptr cannot be looked into, so the error is thrown again here to reach it by
    // type.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return format::Sprintf("%+v", e);
  } catch (...) {
    return "unknown error";
  }
}

Fields ContextFields(const ctx::Context& c, const settings::Syslog& syslog) {
  Fields f;
  AddText(f, "trace_id", TextOf(c, kTraceIDKey));
  AddText(f, "user_id", TextOf(c, kUserIDKey));
  AddText(f, "tag", TextOf(c, kTagKey));
  AddText(f, "stack", ErrorDetail(FromStackContext(c)));
  // traceId and spanId come from the span and are checked one by one, so a zero trace id does not
  // hold back a valid span id. The trace_id field above comes from a key of its own.
  if (const SpanIDs* span = c.Get(kSpanKey)) {
    if (ValidSpanPart(span->trace_id)) AddText(f, "traceId", span->trace_id);
    if (ValidSpanPart(span->span_id)) AddText(f, "spanId", span->span_id);
  }
  std::string service = TextOr(c, kServiceKey, syslog.service_name);
  // logType goes only with a service, whether the context or the settings named it.
  if (!service.empty()) {
    AddText(f, "logType", "__syslog__");
    AddText(f, "service", service);
  }
  AddText(f, "module", TextOf(c, kModuleKey));
  AddText(f, "projectId", TextOr(c, kProjectKey, syslog.project_id));
  AddText(f, "key", TextOf(c, kExtraKey));
  AddText(f, "group", TextOf(c, kGroupKey));
  return f;
}

ctx::Context NewProjectContext(const ctx::Context& c, std::string v) { return c.With(kProjectKey, std::move(v)); }
ctx::Context NewTagContext(const ctx::Context& c, std::string v) { return c.With(kTagKey, std::move(v)); }
ctx::Context NewStackContext(const ctx::Context& c, std::exception_ptr e) { return c.With(kStackKey, std::move(e)); }

// The fallback is the default logger's setting at the time of the call, while ContextFields uses
// the settings it is given.
std::string FromServiceContext(const ctx::Context& c) {
  return TextOr(c, kServiceKey, DefaultState()->syslog.service_name);
}
std::string FromProjectContext(const ctx::Context& c) {
  return TextOr(c, kProjectKey, DefaultState()->syslog.project_id);
}
std::string FromExtraKeyContext(const ctx::Context& c) { return TextOf(c, kExtraKey); }
std::string FromModuleContext(const ctx::Context& c) { return TextOf(c, kModuleKey); }
std::string FromGroupContext(const ctx::Context& c) { return TextOf(c, kGroupKey); }
std::string FromTraceIDContext(const ctx::Context& c) { return TextOf(c, kTraceIDKey); }
std::string FromUserIDContext(const ctx::Context& c) { return TextOf(c, kUserIDKey); }
std::string FromTagContext(const ctx::Context& c) { return TextOf(c, kTagKey); }
std::exception_ptr FromStackContext(const ctx::Context& c) {
  const std::exception_ptr* e = c.Get(kStackKey);
  return e ? *e : nullptr;
}

}  // namespace logger
