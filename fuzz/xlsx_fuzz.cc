// Workbooks: the input is the archive's bytes. Opening and reading every sheet ends in
// rows or in a failure value, never in a crash, and what comes out keeps the format's
// bounds: rows numbered from 1, columns within XFD, every number shown as some text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/xlsx/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xlsx::Limits limits;
  limits.inflated_bytes = 8u << 20;
  limits.rows = 10'000;
  limits.cells = 100'000;
  auto book = xlsx::Workbook::Open(std::string(fuzz::Text(data, size)), limits);
  if (!book.ok()) {
    fuzz::Check(!book.failure().reason.empty(), "a failure says why");
    return 0;
  }
  for (size_t i = 0; i < book.value().Sheets().size(); ++i) {
    auto read = book.value().ReadSheet(i, [](xlsx::Row& row) {
      fuzz::Check(row.index >= 1 && row.index <= 1048576, "row numbers are within the format's");
      for (const xlsx::Cell& c : row.cells) {
        fuzz::Check(c.column < 16384, "columns are within the format's");
        if (c.type == xlsx::CellType::kNumber) fuzz::Check(!c.value.empty(), "a number keeps its stored text");
      }
    });
    if (!read.ok()) fuzz::Check(!read.failure().reason.empty(), "a failure says why");
  }
  return 0;
}
