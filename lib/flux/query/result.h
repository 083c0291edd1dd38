// The answer of a Flux query, an annotated CSV stream, read record by record: each table
// starts with its annotation rows ("#datatype", "#group", "#default") and its header row;
// its data rows become records of typed values; an error table ends reading with its
// message.
//
//   flux::query::QueryTableResult result(std::make_unique<flux::query::StringBody>(csv));
//   while (result.Next()) {
//     if (result.TableChanged()) ...result.TableMetadata()...
//     const flux::query::Value* v = result.Record().ValueOf("_value");
//   }
//   if (!result.Err().empty()) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/flux/query/body.h"
#include "lib/flux/query/csv_rows.h"

namespace flux::query {

// A point in time as written: the instant and the offset of its text.
struct DateTime {
  int64_t unix_nanos = 0;
  int32_t offset_seconds = 0;
  bool operator==(const DateTime&) const = default;
};

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// One cell: none (an empty cell without default), long, unsignedLong, double, boolean,
// string, duration, base64Binary or dateTime.
using Value = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, std::chrono::nanoseconds,
                           Bytes, DateTime>;

// The value as text, for logs: numbers as written back, times in RFC 3339 at their offset.
std::string ValueText(const Value& v);

struct FluxColumn {
  int64_t index = 0;
  std::string name, data_type;
  bool group = false;
  std::string default_value;
};

struct FluxTableMetadata {
  int64_t position = 0;
  std::vector<FluxColumn> columns;

  // "col{0: name: _value, datatype: double, defaultValue: , group: false}" per column,
  // joined by ",".
  std::string String() const;
};

// The data types a table's cells are read by in place.
enum class CellKind : uint8_t { kString, kDouble, kLong, kTime, kOther };

// The current data row, valid until the reader's next Next().
class FluxRecord {
 public:
  int64_t Table() const { return table_; }
  // The value of the named column; nullptr when the table has no such column.
  const Value* ValueOf(std::string_view column) const;
  // Column name -> value.
  std::map<std::string, Value> Values() const;
  // "map[name:value ...]", for logs.
  std::string String() const;

 private:
  friend class QueryTableResult;
  const Value& At(size_t i) const;

  int64_t table_ = 0;
  const std::vector<FluxColumn>* columns_ = nullptr;
  // Positional against the columns. Text cells stay views into the reader's bytes until
  // they are asked for; the other kinds are read with the row, so that a cell that cannot
  // be read ends reading at its row.
  mutable std::vector<Value> values_;
  mutable std::vector<uint8_t> pending_;  // 1: the value is still the text below
  std::vector<std::string_view> texts_;
  std::vector<uint64_t> keys_;  // each column name's length and first bytes in one word
};

class QueryTableResult {
 public:
  explicit QueryTableResult(std::unique_ptr<Body> body);
  ~QueryTableResult();
  QueryTableResult(QueryTableResult&&) noexcept;
  QueryTableResult& operator=(QueryTableResult&&) = delete;

  // The next data row; false at the end or when reading failed (Err). The body is closed
  // when it answers false.
  bool Next();
  // The error that ended reading; empty after a clean end.
  const std::string& Err() const { return err_; }
  bool TableChanged() const { return table_changed_; }
  int64_t TablePosition() const { return table_position_; }
  const FluxTableMetadata& TableMetadata() const { return table_; }
  const FluxRecord& Record() const { return record_; }
  void Close();

 private:
  enum class State { kNormal, kAnnotation, kNameRow, kError };
  bool Fail(std::string error);
  bool ConvertRow();

  std::unique_ptr<Body> body_;
  std::unique_ptr<CsvRows> rows_;
  std::vector<std::string_view> fields_;
  int64_t table_position_ = 0;
  bool table_changed_ = false;
  bool has_table_ = false;
  bool closed_ = false;
  FluxTableMetadata table_;
  FluxRecord record_;
  std::vector<CellKind> kinds_;  // per column, from its data type
  std::string err_;
};

// A cell's text read by its column's data type; an empty text is no value. Throws
// std::runtime_error naming what failed; an unknown type: "<column> has unknown data type
// <type>".
Value ConvertCell(const FluxColumn& column, std::string_view text);

// A Flux duration ("1h30m", "-5ms"; units ns, us, µs, ms, s, m, h). Throws
// std::runtime_error for anything else.
std::chrono::nanoseconds ParseDuration(std::string_view text);
// An RFC 3339 time with or without fractional seconds. Throws std::runtime_error.
DateTime ParseDateTime(std::string_view text);

}  // namespace flux::query
