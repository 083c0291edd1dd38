// Time texts and the filter rewrite sit on every record read: reading and writing one time
// text with a layout (target under 1 µs) and rewriting a 10-key filter with two time words
// (target under 10 µs).
#include <benchmark/benchmark.h>

#include "lib/json/json.h"
#include "lib/util/scoped_local_zone.h"
#include "lib/util/time_text.h"
#include "lib/util/time_words.h"

namespace {

using util::timex::Layout;
using util::timex::Zone;

void BM_ParseTimeText(benchmark::State& state) {
  // Declared before Zone::Local() is called, so that the zone read below is the scoped one and not
  // the machine's.
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const Layout layout(util::timex::kDateTimeLayout);
  const Zone local = Zone::Local();
  for (auto _ : state) {
    // The text carries no offset, so the zone has to come from the argument.
    auto t = util::timex::TryParse(layout, "2023-05-01 08:09:10", local);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ParseTimeText);

void BM_DetectAndParseTimeText(benchmark::State& state) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const Zone local = Zone::Local();
  const char* text = "2023-05-01T08:09:10.123+08:00";
  for (auto _ : state) {
    // The layout is worked out from the text inside the loop, so each iteration pays for detection
    // as well as parsing.
    auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, local);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_DetectAndParseTimeText);

void BM_FormatTimeText(benchmark::State& state) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  const Layout layout(util::timex::kDateTimeLayout);
  // Parsed once ahead of the loop, which leaves only Format in the timing.
  const auto t = util::timex::Parse(layout, "2023-05-01 08:09:10", Zone::Local());
  for (auto _ : state) benchmark::DoNotOptimize(util::timex::Format(t, layout));
}
BENCHMARK(BM_FormatTimeText);

void BM_RewriteFilterWithTwoTimeWords(benchmark::State& state) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // Of the ten keys, createTime holds a time word directly and modifyTime holds one under "$gte".
  const json::object filter = json::Parse(R"({
    "createTime": "今天", "modifyTime": {"$gte": "前3天"}, "name": "pump", "status": 1,
    "dept": {"$in": ["d1", "d2"]}, "kind": "device", "online": true, "level": {"$gt": 2},
    "site": "s1", "owner": "u1"})").as_object();
  const util::timeword::ColumnFormats columns;
  for (auto _ : state) {
    // The rewrite changes its argument in place, so every iteration needs a fresh copy, whose cost
    // is part of the measured time.
    json::object copy = filter;
    util::timeword::FormatDynamicTimeRangeMap(&copy, columns);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RewriteFilterWithTwoTimeWords);

}  // namespace
