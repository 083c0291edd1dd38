// Rows of a CSV stream (separator ",", RFC 4180 quoting, rows of any length), read one at a
// time from a Body. Empty lines are skipped; a "\r" before the line end is dropped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/flux/query/body.h"

namespace flux::query {

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvRows {
 public:
  // A row longer than this ends reading with a CsvError.
  static constexpr size_t kMaxRowBytes = size_t{16} << 20;

  explicit CsvRows(Body& body) : body_(body) {}

  // The fields of the next row, valid until the next call; false at the end of the
  // stream. Throws CsvError for a malformed row and the body's error for a broken stream.
  bool Next(std::vector<std::string_view>& fields);

 private:
  // The fields of a row that holds no quote and ends in the bytes at hand, split in the
  // same pass that finds its end (the "\n"'s position, returned); npos for any other row.
  size_t SplitWhole(std::vector<std::string_view>& fields);
  // The end of the row starting at pos_ (the "\n" or the buffer's end at the stream's
  // end), or npos when more bytes are needed. `quoted` tells whether the row holds a quote.
  size_t RowEnd(bool& quoted);
  void SplitPlain(char* begin, char* end, std::vector<std::string_view>& fields);
  void SplitQuoted(char* begin, char* end, std::vector<std::string_view>& fields);

  Body& body_;
  std::string buffer_;
  size_t pos_ = 0;
  size_t scanned_ = 0;  // bytes after pos_ already searched for the row's end
  size_t quotes_ = 0;   // quotes seen in them
  size_t line_ = 0;
  bool ended_ = false;
};

}  // namespace flux::query
