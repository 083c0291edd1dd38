// The annotated CSV answer of a Flux query. Any bytes are read without a throw, in whole
// or in pieces of any size with the same records and the same error; a record holds one
// value per column of its table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/flux/query/result.h"

namespace {

std::string ReadAll(std::string_view bytes, size_t piece) {
  flux::query::QueryTableResult r(std::make_unique<flux::query::StringBody>(std::string(bytes), piece));
  std::string seen;
  for (int n = 0; r.Next() && n < 100000; ++n) {
    if (r.TableChanged()) seen += "table " + r.TableMetadata().String() + "\n";
    const auto values = r.Record().Values();
    fuzz::Check(values.size() <= r.TableMetadata().columns.size(), "a record holds at most one value per column");
    seen += r.Record().String() + "\n";
  }
  fuzz::Check(!r.Next(), "a finished reader stays finished");
  return seen + "err " + r.Err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  const std::string whole = ReadAll(input, 0);
  const size_t piece = size == 0 ? 1 : size_t(data[0] % 7) + 1;
  fuzz::Check(ReadAll(input, piece) == whole, "pieces read as the whole", whole);
  return 0;
}
