// The workbook reader over a workbook of 100 sheets of 200 data-point rows (shared strings,
// styled numbers), beside a bare pass of libzip and expat over the same parts that only
// collects the cell texts. Rows per second and the peak memory of the process are
// reported; the reader should keep at least half the bare pass's rows per second.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>
#include <zip.h>

#include <string>
#include <vector>

#include "lib/xlsx/reader.h"
#include "lib/xlsx/testing/compose.h"

namespace {

// Builds one workbook in memory and times two ways of walking its rows: the project's reader, and
// a minimal loop of libzip and expat. Book makes the bytes once and both benchmarks borrow them
// for the life of the process. Each adds up its rows over all iterations, because the rate is
// worked out from the total, and then records the peak memory.
constexpr int kSheets = 100;
constexpr int kRows = 200;

const std::string& Book() {
  static const std::string bytes = [] {
    xlsx::testing::Workbook book;
    // Cells refer to these strings by position. The four headings take 0 to 3, so row r finds its
    // two texts at 4 + 2r and 5 + 2r: for r = 3, 10 and 11. A string added here shifts the indexes
    // written below.
    std::vector<std::string> strings = {"<t>数据点标识</t>", "<t>数据点名称</t>", "<t>倍率</t>", "<t>上限</t>"};
    for (int r = 0; r < kRows; ++r) {
      strings.push_back("<t>t" + std::to_string(r) + "</t>");
      strings.push_back("<t>点位" + std::to_string(r) + "</t>");
    }
    std::string rows = "<row r=\"1\">";
    for (int c = 0; c < 4; ++c) {
      rows += xlsx::testing::CellXml(std::string(1, static_cast<char>('A' + c)) + "1", "s", "<v>" + std::to_string(c) + "</v>");
    }
    rows += "</row>";
    for (int r = 0; r < kRows; ++r) {
      // Row 1 holds the headings, so data row 0 lands on sheet row 2 and row 199 on 201.
      const std::string n = std::to_string(r + 2);
      rows += "<row r=\"" + n + "\">" + xlsx::testing::CellXml("A" + n, "s", "<v>" + std::to_string(4 + 2 * r) + "</v>") +
              xlsx::testing::CellXml("B" + n, "s", "<v>" + std::to_string(5 + 2 * r) + "</v>") +
              xlsx::testing::CellXml("C" + n, "", "<v>" + std::to_string(r * 0.25) + "</v>", 1) +
              xlsx::testing::CellXml("D" + n, "", "<v>" + std::to_string(r * 1000) + "</v>", 2) + "</row>";
    }
    // All sheets share one row text and differ only in name.
    for (int s = 0; s < kSheets; ++s) book.Sheet("asset" + std::to_string(s), rows);
    book.SharedStrings(strings).Styles({{164, "0.00"}}, {0, 164, 3});
    return book.Build();
  }();
  return bytes;
}

// On Linux ru_maxrss is in KiB, so 51200 is reported as 50 MiB. It is the high-water mark of the
// whole process and never falls: a benchmark that runs second reports at least the peak of the
// first. Run each alone to compare memory.
void ReportMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Reader(benchmark::State& state) {
  const std::string& bytes = Book();
  int64_t rows = 0;
  for (auto _ : state) {
    // Opening is part of the timed work, as it is in the bare pass.
    auto book = xlsx::Workbook::Open(bytes);
    if (!book.ok()) state.SkipWithError(book.failure().Text().c_str());
    for (size_t s = 0; s < book.value().Sheets().size(); ++s) {
      book.value().ReadSheet(s, [&](xlsx::Row& row) {
        benchmark::DoNotOptimize(row.cells.data());
        ++rows;
      });
    }
  }
  state.SetItemsProcessed(rows);
  ReportMemory(state);
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

// The bare pass: every member inflated with libzip and parsed with expat, the texts of
// <v> and <t> collected per row; no relations, styles or formats.
struct Bare {
  // Emptied at each row end; the shared strings have no rows, so there it grows until the part is
  // done.
  std::vector<std::string> cells;
  std::string text;
  bool collecting = false;
  int64_t rows = 0;
};

void BM_BareZipAndExpat(benchmark::State& state) {
  const std::string& bytes = Book();
  int64_t rows = 0;
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from Book's bytes and does
    // not free them.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const std::string name = zip_get_name(archive, i, 0);
      // rfind with position 0 matches only at the start of the name, so this is a prefix test.
      if (name.rfind("xl/worksheets/", 0) != 0 && name != "xl/sharedStrings.xml") continue;
      Bare bare;
      XML_Parser p = XML_ParserCreate(nullptr);
      XML_SetUserData(p, &bare);
      // Expat takes plain function pointers, so the lambdas capture nothing and reach their state
      // through the user data pointer.
      XML_SetElementHandler(
          p,
          [](void* d, const XML_Char* el, const XML_Char**) {
            auto* b = static_cast<Bare*>(d);
            const std::string e = el;
            if (e == "v" || e == "t") {
              b->collecting = true;
              b->text.clear();
            }
          },
          [](void* d, const XML_Char* el) {
            auto* b = static_cast<Bare*>(d);
            const std::string e = el;
            if (e == "v" || e == "t") {
              b->cells.push_back(b->text);
              b->collecting = false;
            } else if (e == "row") {
              ++b->rows;
              b->cells.clear();
            }
          });
      // Expat may deliver one text in several calls, for instance across a buffer boundary, so the
      // pieces are appended until the end tag.
      XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
        auto* b = static_cast<Bare*>(d);
        if (b->collecting) b->text.append(s, static_cast<size_t>(len));
      });
      zip_file_t* f = zip_fopen_index(archive, i, 0);
      char buffer[64 * 1024];
      for (zip_int64_t got; (got = zip_fread(f, buffer, sizeof buffer)) > 0;) XML_Parse(p, buffer, static_cast<int>(got), 0);
      // The loop cannot tell which chunk is the last, so an empty final call tells expat that the
      // document has ended.
      XML_Parse(p, "", 0, 1);
      zip_fclose(f);
      XML_ParserFree(p);
      rows += bare.rows;
    }
    zip_discard(archive);
  }
  state.SetItemsProcessed(rows);
  ReportMemory(state);
}
BENCHMARK(BM_BareZipAndExpat)->Unit(benchmark::kMillisecond);

}  // namespace
