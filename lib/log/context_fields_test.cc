/*
 * Checks which fields a context adds to a record, in which order, and how the logger's own
 * settings and earlier fields combine with them. Most tests call ContextFields directly; the last
 * two go through a logger on a MemoryWriter. Two tests change state shared by the whole process,
 * the error detail hook and the default logger, and put it back before they end.
 */
#include "lib/log/context_fields.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/format/sprintf.h"
#include "lib/log/memory_writer.h"

namespace logger {
namespace {

using testing::ElementsAre;
using testing::Pair;

// The fields as key/text pairs, for compact comparisons.
std::vector<std::pair<std::string, std::string>> Texts(const Fields& f) {
  std::vector<std::pair<std::string, std::string>> out;
  // A value that is not a string shows as "?", so it fails the comparison instead of throwing from
  // get_string.
  for (const auto& [k, v] : f) out.emplace_back(k, v.is_string() ? std::string(v.get_string()) : "?");
  return out;
}

TEST(ContextFields, WrittenInFixedOrderWhateverTheContextOrder) {
  // The keys are set in the reverse of the expected order, so the order seen can only come from
  // ContextFields. With leaves its context alone and returns the extended one, hence the
  // assignment at every step.
  ctx::Context c;
  c = c.With(kGroupKey, std::string("g1"));
  c = c.With(kExtraKey, std::string("k1"));
  c = NewProjectContext(c, "p1");
  c = c.With(kModuleKey, std::string("mod"));
  c = c.With(kServiceKey, std::string("svc"));
  c = c.With(kSpanKey, SpanIDs{"4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7"});
  c = NewStackContext(c, std::make_exception_ptr(std::runtime_error("boom")));
  c = NewTagContext(c, "__main__");
  c = c.With(kUserIDKey, std::string("u1"));
  c = c.With(kTraceIDKey, std::string("t1"));

  // The fallback names differ from the context's own, so one showing up here would mean that the
  // settings had won over the context.
  EXPECT_THAT(Texts(ContextFields(c, {"fallback-svc", "fallback-proj"})),
              ElementsAre(Pair("trace_id", "t1"), Pair("user_id", "u1"), Pair("tag", "__main__"), Pair("stack", "boom"),
                          Pair("traceId", "4bf92f3577b34da6a3ce929d0e0e4736"), Pair("spanId", "00f067aa0ba902b7"),
                          Pair("logType", "__syslog__"), Pair("service", "svc"), Pair("module", "mod"),
                          Pair("projectId", "p1"), Pair("key", "k1"), Pair("group", "g1")));
}

TEST(ContextFields, ServiceAndProjectFallBackToSyslog) {
  using Want = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    ctx::Context c;
    settings::Syslog syslog;
    Want want;
  } cases[] = {
      {"empty context, syslog names both",
       {},
       {"core", "default"},
       {{"logType", "__syslog__"}, {"service", "core"}, {"projectId", "default"}}},
      {"context wins", NewProjectContext(ctx::Context().With(kServiceKey, std::string("flow")), "p9"),
       {"core", "default"},
       {{"logType", "__syslog__"}, {"service", "flow"}, {"projectId", "p9"}}},
      {"empty texts in the context count as absent",
       NewProjectContext(ctx::Context().With(kServiceKey, std::string()), ""),
       {"core", "default"},
       {{"logType", "__syslog__"}, {"service", "core"}, {"projectId", "default"}}},
      {"no service: no logType", NewProjectContext({}, "p1"), {}, {{"projectId", "p1"}}},
      {"nothing anywhere", {}, {}, {}},
  };
  // The case name in the message tells which row failed, as EXPECT_EQ goes on to the next one.
  for (const auto& c : cases) EXPECT_EQ(Texts(ContextFields(c.c, c.syslog)), c.want) << c.name;
}

TEST(ContextFields, SpanIdsOfZerosAreLeftOut) {
  struct Case {
    SpanIDs span;
    std::vector<std::string> keys;
  } cases[] = {
      {{"00000000000000000000000000000000", "0000000000000000"}, {}},
      {{"00000000000000000000000000000000", "00f067aa0ba902b7"}, {"spanId"}},
      {{"4bf92f3577b34da6a3ce929d0e0e4736", ""}, {"traceId"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : ContextFields(ctx::Context().With(kSpanKey, c.span), {})) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.span.trace_id << "/" << c.span.span_id;
  }
}

TEST(ContextFields, StackCarriesTheErrorsFullDetail) {
  // The hook replaces what "%+v" prints for an exception, which is how ErrorDetail gets more than
  // the text of what().
  format::SetErrorDetail([](const std::exception& e) { return std::string(e.what()) + "\n  at frame one"; });
  auto c = NewStackContext({}, std::make_exception_ptr(std::runtime_error("db down")));
  Fields f = ContextFields(c, {});
  // Reset before the assertions, since a failing ASSERT_EQ leaves the test at once and later tests
  // would still see the hook.
  format::SetErrorDetail(nullptr);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].second, "db down\n  at frame one");

  // An int is not a std::exception, so it ends in the catch-all branch. A null exception_ptr gives
  // an empty detail and with it no field.
  EXPECT_EQ(ErrorDetail(std::make_exception_ptr(42)), "unknown error");
  EXPECT_TRUE(ContextFields(NewStackContext({}, nullptr), {}).empty());
}

TEST(ContextFields, FromServiceAndProjectUseTheDefaultLoggersSyslog) {
  // The saved logger holds the state that was the default, so setting it again at the end restores
  // that state. The last check relies on that state naming no service, as the built-in default
  // does.
  Logger saved = Default();
  SetDefault(NewLogger(std::make_shared<MemoryWriter>(), Form::kText, {"core", "default"}));
  EXPECT_EQ(FromServiceContext({}), "core");
  EXPECT_EQ(FromProjectContext({}), "default");
  EXPECT_EQ(FromProjectContext(NewProjectContext({}, "p2")), "p2");
  EXPECT_EQ(FromModuleContext({}), "");
  SetDefault(saved);
  EXPECT_EQ(FromServiceContext({}), "");
}

TEST(ContextFields, RecordOfWithContextCarriesThemAfterEarlierFields) {
  auto mem = std::make_shared<MemoryWriter>();
  Logger log = NewLogger(mem, Form::kJson, {"core", "default"});
  log.WithField("a", 1).WithContext(NewTagContext({}, "t")).Infof("x");
  // The empty context already adds logType, service and projectId from the settings. The second
  // context repeats those three, which stay where they are, and its tag is new, so it goes to the
  // end although ContextFields lists it first.
  log.WithContext({}).InfoContext(NewTagContext({}, "req"), "y");

  auto lines = mem->Lines();
  ASSERT_EQ(lines.size(), 2u);
  auto Keys = [](const std::string& line) {
    boost::json::value v = boost::json::parse(line);
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.emplace_back(m.key());
    return keys;
  };
  std::vector<std::string> keys = Keys(lines[0]);
  EXPECT_THAT(keys, ElementsAre("time", "level", "msg", "a", "tag", "logType", "service", "projectId"));
  // A second context replaces the values of the first in place; no key appears twice.
  keys = Keys(lines[1]);
  EXPECT_THAT(keys, ElementsAre("time", "level", "msg", "logType", "service", "projectId", "tag"));
  // Counted in the raw line because a parsed object holds each key once, so a repeated key would
  // not show in the list above.
  size_t services = 0;
  for (size_t at = lines[1].find("\"service\""); at != std::string::npos; at = lines[1].find("\"service\"", at + 1)) {
    ++services;
  }
  EXPECT_EQ(services, 1u) << lines[1];
}

}  // namespace
}  // namespace logger
