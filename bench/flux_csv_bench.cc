// The annotated CSV reader of Flux answers over 100,000 records (_time, _value as double,
// _field, _measurement), every record and value delivered, beside a bare loop over the
// same bytes that splits lines and fields with memchr and converts nothing. Both read the
// answer in pieces of 64 KiB, as it comes off the connection.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/flux/query/result.h"

namespace {

constexpr int kRecords = 100000;
constexpr size_t kPiece = 64 * 1024;

const std::string& Answer() {
  static const std::string text = [] {
    std::string out =
        "#datatype,string,long,dateTime:RFC3339,double,string,string\r\n"
        "#group,false,false,false,false,true,true\r\n"
        "#default,_result,,,,,\r\n"
        ",result,table,_time,_value,_field,_measurement\r\n";
    char line[160];
    for (int i = 0; i < kRecords; ++i) {
      std::snprintf(line, sizeof line, ",,0,2023-01-%02dT%02d:%02d:%02dZ,%d.%03d,temperature,p_65f1c2a9e4b0a1b2c3d4e000\r\n",
                    1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60, i % 977, i % 1000);
      out += line;
    }
    return out;
  }();
  return text;
}

void BM_BareSplit(benchmark::State& state) {
  const std::string& text = Answer();
  for (auto _ : state) {
    size_t lines = 0, fields = 0;
    for (size_t at = 0; at < text.size(); at += kPiece) {
      // Pieces are walked apart, as they arrive; a line cut by a piece's end counts twice,
      // which only flatters this side.
      const char* p = text.data() + at;
      const char* end = text.data() + std::min(text.size(), at + kPiece);
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, ',', size_t(stop - q)))); ++q) ++fields;
        ++lines;
        p = stop + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_BareSplit)->Unit(benchmark::kMillisecond);

void BM_Reader(benchmark::State& state) {
  const std::string& text = Answer();
  int64_t records = 0;
  for (auto _ : state) {
    flux::query::QueryTableResult r(std::make_unique<flux::query::StringBody>(text, kPiece));
    double sum = 0;
    records = 0;
    while (r.Next()) {
      const auto& rec = r.Record();
      sum += std::get<double>(*rec.ValueOf("_value"));
      benchmark::DoNotOptimize(rec.ValueOf("_time"));
      benchmark::DoNotOptimize(rec.ValueOf("_field"));
      ++records;
    }
    if (!r.Err().empty() || records != kRecords) state.SkipWithError(("reader: " + r.Err()).c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

}  // namespace
