/*
 * Tests the tracing library from header parsing to the JSON lines written. The processor tests
 * plug in exporters that wait on a shared future, so the test decides when an export ends and can
 * look at the queue, the drop count and the threads in between. Other tests go through the
 * environment, the default logger or the installed provider, which belong to the whole process, so
 * the tests count on running one after another.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <thread>

#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/trace/ids.h"
#include "lib/trace/stdout_exporter.h"

namespace trace {
namespace {

using namespace std::chrono;

// Sets environment variables for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [k, v] : vars) {
      // Copied into saved_ before setenv runs, because setenv may invalidate the pointer that
      // getenv returned.
      const char* old = std::getenv(k);
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(k, v, 1);
    }
  }
  ~ScopedEnv() {
    // Restores in the order listed, so the names in one scope must differ: for a name given twice,
    // the second entry holds the first override and would be put back last.
    for (const auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }

 private:
  // A name with no value here was unset before the scope and is unset again after it.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Traceparent, Parse) {
  // 32 and 16 lowercase hex digits; the cases below vary one part of a valid header at a time.
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736", span = "00f067aa0ba902b7";
  struct Case {
    std::string header;
    bool valid;
  } cases[] = {
      {"00-" + trace + "-" + span + "-01", true},
      {"00-" + trace + "-" + span + "-00", true},  // not sampled is still a parent
      {"01-" + trace + "-" + span + "-01-later", true},
      {"00-" + trace + "-" + span + "-01-later", false},
      {"ff-" + trace + "-" + span + "-01", false},
      {"00-" + std::string(32, '0') + "-" + span + "-01", false},
      {"00-" + trace + "-" + std::string(16, '0') + "-01", false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-" + span + "-01", false},
      {"00-" + trace + "_" + span + "-01", false},
      {"00-" + trace + "-" + span + "-1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseTraceparent(c.header);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.header;
    // Formatting is compared for version 00 alone: the accepted 01 header carries an extra field,
    // so it is checked for acceptance and nothing more.
    if (parsed && c.header.substr(0, 2) == "00") {
      EXPECT_EQ(FormatTraceparent(*parsed), c.header);
      EXPECT_TRUE(parsed->remote);
    }
  }
}

// An exporter that keeps the spans, and can hold an export until released.
class HeldExporter : public SpanExporter {
 public:
  void Export(const std::vector<SpanData>& batch) override {
    // Waits before taking the lock, so a held export does not keep mu locked.
    hold.wait();
    std::lock_guard lock(mu);
    for (const auto& s : batch) names.push_back(s.name);
  }
  // Ready from the start, so exports pass straight through. A test that wants to hold them must
  // replace it before the first span ends, since the exporting thread reads it without a lock.
  std::shared_future<void> hold = [] {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
  }();
  std::mutex mu;
  std::vector<std::string> names;
};

TEST(BatchSpanProcessor, ASpanEndedJustBeforeShutdownIsWritten) {
  auto exporter = std::make_shared<HeldExporter>();
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, BatchOptions{});  // 5 s between batches
  TracerProvider provider(processor, {});
  provider.StartSpan("last", SpanKind::kServer, std::nullopt, "test")->End();
  // Comes long before the batch delay has run out, so the span can be written only because the
  // shutdown drains the queue.
  provider.Shutdown();
  EXPECT_EQ(exporter->names, std::vector<std::string>{"last"});
  provider.StartSpan("after", SpanKind::kServer, std::nullopt, "test")->End();
  // A span ended after the shutdown is counted as dropped.
  EXPECT_EQ(processor->Dropped(), 1u);
}

TEST(BatchSpanProcessor, AFullQueueDropsWithoutWaiting) {
  auto exporter = std::make_shared<HeldExporter>();
  std::promise<void> release;
  exporter->hold = release.get_future().share();
  BatchOptions o;
  o.max_queue_size = 4;
  o.max_export_batch_size = 2;
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, o);
  TracerProvider provider(processor, {});
  // The first batch of two leaves the queue and waits in the exporter; then the queue
  // fills up with four and the rest are dropped, while the exporter is still held.
  for (int i = 0; i < 20; ++i) provider.StartSpan("s", SpanKind::kServer, std::nullopt, "test")->End();
  // At most two spans sit in the exporter and four in the queue, so 20 - 6 = 14 are dropped at
  // least. More are lost when the queue fills before the first batch has been taken, hence no
  // exact number.
  EXPECT_GE(processor->Dropped(), 14u);
  // Released before the shutdown, so the spans still waiting can be written.
  release.set_value();
  provider.Shutdown();
  // Each span is either written or counted as dropped, however the threads were timed.
  EXPECT_EQ(exporter->names.size() + processor->Dropped(), 20u);
}

TEST(BatchSpanProcessor, AStuckExportIsAbandonedAndShutdownReturns) {
  auto memory = std::make_shared<logger::MemoryWriter>();
  // Sends the default logger to memory, so the timeout message can be looked for below.
  logger::SetDefault(logger::NewLogger(memory, logger::Form::kText));
  auto exporter = std::make_shared<HeldExporter>();
  // Its destruction makes the future ready with a broken promise; wait then returns without
  // throwing, so the abandoned export can end.
  std::promise<void> never;  // released only when the test ends
  exporter->hold = never.get_future().share();
  BatchOptions o;
  o.max_export_batch_size = 2;
  o.export_timeout = milliseconds(200);
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, o);
  TracerProvider provider(processor, {});
  // The first full batch goes to the exporter and sticks there; the shutdown abandons it
  // and then has no time left for the rest.
  for (int i = 0; i < 5; ++i) provider.StartSpan("s", SpanKind::kServer, std::nullopt, "test")->End();
  provider.Shutdown();
  // The two spans stuck in the exporter count as dropped along with the three still queued.
  EXPECT_EQ(processor->Dropped(), 5u);
  bool logged = false;
  // Matches the wording of the processor's timeout message, so the two must change together.
  for (const auto& line : memory->Lines()) logged = logged || line.find("导出链路追踪数据超时") != std::string::npos;
  EXPECT_TRUE(logged);
  // Later tests get a fresh memory logger and no longer write into this test's records.
  logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText));
}

// Records which thread wrote each span; an export of a span named "stuck" waits until
// released.
class ThreadRecordingExporter : public SpanExporter {
 public:
  void Export(const std::vector<SpanData>& batch) override {
    for (const auto& s : batch) {
      // Waits without holding mu; otherwise ThreadOf would block behind the stuck export instead
      // of answering that nothing is written yet.
      if (s.name == "stuck") release.wait();
      std::lock_guard lock(mu);
      threads[s.name] = std::this_thread::get_id();
    }
  }
  // Empty until the span has been written, which is what the polling in the test relies on.
  std::optional<std::thread::id> ThreadOf(const std::string& name) {
    std::lock_guard lock(mu);
    auto it = threads.find(name);
    return it == threads.end() ? std::nullopt : std::optional(it->second);
  }
  // Must be set before a span named "stuck" is exported: waiting on a default-constructed future
  // is undefined.
  std::shared_future<void> release;
  std::mutex mu;
  std::map<std::string, std::thread::id> threads;
};

TEST(BatchSpanProcessor, BatchesGoOutOnOneThreadUntilAnExportSticks) {
  auto exporter = std::make_shared<ThreadRecordingExporter>();
  std::promise<void> release;
  exporter->release = release.get_future().share();
  BatchOptions o;
  o.max_export_batch_size = 1;  // each span a batch of its own, exported at once
  o.export_timeout = milliseconds(300);
  auto processor = std::make_shared<BatchSpanProcessor>(exporter, o);
  TracerProvider provider(processor, {});
  // The exporter's thread for the span, once it has been written.
  const auto thread_of = [&](const std::string& name) {
    // Just an upper bound that lets a broken run fail instead of hanging; a good run leaves the
    // loop as soon as the span is there.
    const auto end = steady_clock::now() + seconds(60);
    while (!exporter->ThreadOf(name) && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    return exporter->ThreadOf(name);
  };
  // Waits for the span before returning, so two calls in a row never have their spans queued
  // together.
  const auto written = [&](const std::string& name) {
    provider.StartSpan(name, SpanKind::kServer, std::nullopt, "test")->End();
    return thread_of(name);
  };
  const auto first = written("a");
  ASSERT_TRUE(first);
  EXPECT_EQ(written("b"), first) << "a batch was exported on a thread of its own";
  EXPECT_EQ(written("c"), first);
  // A stuck export is left on its thread past the limit; the next batch still goes out.
  provider.StartSpan("stuck", SpanKind::kServer, std::nullopt, "test")->End();
  // This span waits behind the stuck one until the 300 ms limit has passed.
  const auto after = written("d");
  ASSERT_TRUE(after) << "the batch after a stuck export was not written";
  // The stuck thread is still running and keeps its id, so a different id proves that another
  // thread took over.
  EXPECT_NE(after, first);
  // The abandoned span is counted when the limit passes, although it is still written later on.
  EXPECT_EQ(processor->Dropped(), 1u);
  release.set_value();
  provider.Shutdown();
  // Polls again, because the abandoned export finishes in its own time and may outlast the
  // shutdown.
  EXPECT_EQ(thread_of("stuck"), first) << "the abandoned export finishes on its thread";
}

TEST(BatchOptions, EnvironmentOverrides) {
  {
    // The batch size of 1000 is larger than the queue of 100, so it has to come back as 100.
    ScopedEnv env({{"OTEL_BSP_MAX_QUEUE_SIZE", "100"},
                   {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "1000"},
                   {"OTEL_BSP_SCHEDULE_DELAY", "250"},
                   {"OTEL_BSP_EXPORT_TIMEOUT", "-5"}});
    const auto o = BatchOptions::FromEnvironment();
    EXPECT_EQ(o.max_queue_size, 100u);
    EXPECT_EQ(o.max_export_batch_size, 100u) << "a batch never exceeds the queue";
    EXPECT_EQ(o.schedule_delay, milliseconds(250));
    EXPECT_EQ(o.export_timeout, milliseconds(30000)) << "a negative value is ignored";
  }
  // The scope above has put back the values the process started with, so this one is cleared to
  // get the default; the other two checks expect their variables to be unset there.
  unsetenv("OTEL_BSP_MAX_QUEUE_SIZE");
  const auto d = BatchOptions::FromEnvironment();
  EXPECT_EQ(d.max_queue_size, 2048u);
  EXPECT_EQ(d.max_export_batch_size, 512u);
  EXPECT_EQ(d.schedule_delay, milliseconds(5000));
}

TEST(Resource, ServiceValuesWinOverTheEnvironment) {
  // Covers a blank after a comma, a percent-encoded space, an entry without "=" that is skipped,
  // and a name and version that the service's own values replace.
  ScopedEnv env({{"OTEL_RESOURCE_ATTRIBUTES", "service.name=x, deployment.environment=prod%20east,broken,service.version=9"},
                 {"OTEL_SERVICE_NAME", "y"}});
  const Resource r = ServiceResource("core");
  EXPECT_EQ(r.schema_url, "https://opentelemetry.io/schemas/1.21.0");
  // Order counts in this comparison: deployment.environment comes first although service.name
  // leads the input.
  const Attributes want = {{"deployment.environment", "prod east"}, {"service.name", "core"}, {"service.version", "4.0.0"}};
  EXPECT_EQ(r.attributes, want);
}

TEST(StdoutExporter, OneJsonObjectPerSpanAndLine) {
  auto out = std::make_shared<logger::MemoryWriter>();
  auto shutdown = InitStdoutExporter("core", out);
  const auto parent = ParseTraceparent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  auto span = StartSpan("/core/t/:id", SpanKind::kServer, parent, "http");
  span->SetAttribute("http.status_code", 500);
  span->SetStatus(StatusCode::kError, "boom");
  // Taken while the span is open, to be compared with the id in the written line.
  const std::string span_id = Hex(span->Context().span_id);
  span->End();
  StartSpan("second", SpanKind::kInternal, std::nullopt, "http")->End();
  // Writes both queued spans and uninstalls the provider, so the output can be read right away.
  shutdown();
  EXPECT_EQ(GetTracerProvider(), nullptr);

  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].back(), '\n');
  // The first line break is also the last character, so the object itself contains none.
  ASSERT_EQ(lines[0].find('\n'), lines[0].size() - 1);
  const json::value v = json::Parse(lines[0]);
  EXPECT_EQ(v.at("Name"), "/core/t/:id");
  EXPECT_EQ(v.at("SpanContext").at("TraceID"), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(v.at("SpanContext").at("SpanID").as_string(), span_id);
  EXPECT_EQ(v.at("Parent").at("SpanID"), "00f067aa0ba902b7");
  EXPECT_EQ(v.at("Parent").at("Remote"), true);
  EXPECT_EQ(v.at("SpanKind"), "server");
  EXPECT_EQ(v.at("Status").at("Code"), "Error");
  EXPECT_EQ(v.at("Attributes").at(0).at("Value"), 500);
  // Holds as long as the environment adds no resource attribute ahead of the service's name.
  EXPECT_EQ(v.at("Resource").at(0).at("Key"), "service.name");
  EXPECT_NE(json::Parse(lines[1]).at("SpanContext").at("TraceID"), "4bf92f3577b34da6a3ce929d0e0e4736")
      << "a span without a parent starts a trace";
}


// A thread keeps the provider it last saw; a change made on another thread reaches it at
// its next call, and the provider it saw before is not kept alive by it.
TEST(TracerProvider, AChangeOnOneThreadIsSeenOnAnotherAtItsNextCall) {
  // No processor is needed, as the providers are only compared and never start a span.
  auto first = std::make_shared<TracerProvider>(nullptr, Resource{});
  std::weak_ptr<TracerProvider> first_seen = first;
  SetTracerProvider(first);
  // From here the installed provider is kept by the global setting alone, and first_seen watches
  // it without owning it.
  first.reset();
  // The two promises fix the order: the reader looks, this thread changes the provider, the reader
  // looks again.
  std::promise<void> looked, changed;
  std::shared_future<void> change_done = changed.get_future().share();
  std::shared_ptr<TracerProvider> before, after;
  std::thread reader([&] {
    before = GetTracerProvider();
    looked.set_value();
    change_done.wait();
    after = GetTracerProvider();
  });
  looked.get_future().wait();
  EXPECT_EQ(before, first_seen.lock());
  // Drops the reference the reader handed over, which would otherwise keep the first provider
  // alive and fail the check below.
  before.reset();
  auto second = std::make_shared<TracerProvider>(nullptr, Resource{});
  SetTracerProvider(second);
  // Checked while the reader waits between its two calls, when a provider cached by its thread
  // would still be held.
  EXPECT_TRUE(first_seen.expired()) << "the reader's thread keeps the old provider alive";
  changed.set_value();
  reader.join();
  EXPECT_EQ(after, second);
  SetTracerProvider(nullptr);
  EXPECT_EQ(GetTracerProvider(), nullptr);
}

}  // namespace
}  // namespace trace
