// The CQL row decoder over one RESULT Rows frame of 100,000 rows (timestamp, double,
// varchar) into the statement-result shape (a JSON array of cells per row), beside a raw
// walk of the same frame that reads each cell's length and steps over it.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/tsdb/cassandra/cql/frame.h"
#include "lib/tsdb/cassandra/cql/messages.h"
#include "lib/tsdb/cassandra/cql/wire.h"

namespace {

constexpr int kRows = 100000;

// Writes the low n bytes of v, most significant first, the byte order of CQL values: the loop
// fills from the last byte back, so Big(0x0102, 4) gives 00 00 01 02.
std::string Big(uint64_t v, int n) {
  std::string out(size_t(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[size_t(i)] = char(v);
  return out;
}

// Built on the first call and kept for the whole run; both benchmarks call it before their loops,
// so encoding stays out of the timings.
const std::string& Frame() {
  static const std::string frame = [] {
    const std::vector<cql::Column> columns = {{"core", "s_p_m", "time", {cql::TypeId::kTimestamp, {}}},
                                              {"core", "s_p_m", "temperature", {cql::TypeId::kDouble, {}}},
                                              {"core", "s_p_m", "state", {cql::TypeId::kVarchar, {}}}};
    std::vector<cql::Values> rows;
    rows.reserve(kRows);
    char text[32];
    for (int i = 0; i < kRows; ++i) {
      std::snprintf(text, sizeof text, "running-%d", i % 97);
      // % and / bind equally from the left, so row 978 gets 20 + 1 / 8.0 = 20.125; the values run
      // from 20 to 142.
      rows.push_back({Big(uint64_t(1797580800000 + int64_t(i) * 1000), 8), Big(std::bit_cast<uint64_t>(20.0 + i % 977 / 8.0), 8),
                      std::string(text)});
    }
    return cql::EncodeFrame(cql::kResponseVersion, 0, 1, cql::Opcode::kResult, cql::RowsBody(columns, rows));
  }();
  return frame;
}

void BM_RawWalk(benchmark::State& state) {
  const std::string& frame = Frame();
  for (auto _ : state) {
    const cql::Header h = cql::ParseHeader(frame);
    cql::Reader r(std::string_view(frame).substr(cql::kHeaderSize, h.length));
    r.Int();  // kind
    r.Int();  // flags
    const int32_t width = r.Int();
    // Steps over keyspace, table, column name and type id. This fits only types without
    // parameters; a list's element type would add bytes and shift every later read.
    for (int32_t c = 0; c < width; ++c) {
      r.String();
      r.String();
      r.String();
      r.Short();
    }
    const int32_t count = r.Int();
    int64_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
      for (int32_t c = 0; c < width; ++c) {
        const int32_t n = r.Int();
        // A negative length marks a null and zero an empty cell; neither has bytes to step over,
        // and a negative n must not reach the size_t cast.
        if (n > 0) bytes += int64_t(r.Take(size_t(n)).size());
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}
BENCHMARK(BM_RawWalk)->Unit(benchmark::kMillisecond);

void BM_Decoder(benchmark::State& state) {
  const std::string& frame = Frame();
  for (auto _ : state) {
    const cql::Header h = cql::ParseHeader(frame);
    // The result is local to the iteration, so destroying it is timed along with the decoding.
    cql::Result r = cql::ParseResult(cql::AnswerMessage(h, std::string_view(frame).substr(cql::kHeaderSize, h.length)));
    if (r.rows.rows.size() != size_t(kRows)) state.SkipWithError("rows lost");
    benchmark::DoNotOptimize(r.rows.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}
BENCHMARK(BM_Decoder)->Unit(benchmark::kMillisecond);

}  // namespace
