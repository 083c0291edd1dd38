// Column types of the protocol and their cells: the types the service reads are decoded
// into JSON values (null cells kept as null); any other type is named in the error that
// refuses it. Values bound to a prepared statement are written by the type the server
// gave for the variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace cql {

class Reader;
class Writer;

enum class TypeId : uint16_t {
  kCustom = 0x0000,
  kAscii = 0x0001,
  kBigint = 0x0002,
  kBlob = 0x0003,
  kBoolean = 0x0004,
  kCounter = 0x0005,
  kDecimal = 0x0006,
  kDouble = 0x0007,
  kFloat = 0x0008,
  kInt = 0x0009,
  kTimestamp = 0x000B,
  kUuid = 0x000C,
  kVarchar = 0x000D,
  kVarint = 0x000E,
  kTimeuuid = 0x000F,
  kInet = 0x0010,
  kDate = 0x0011,
  kTime = 0x0012,
  kSmallint = 0x0013,
  kTinyint = 0x0014,
  kDuration = 0x0015,
  kList = 0x0020,
  kMap = 0x0021,
  kSet = 0x0022,
  kUdt = 0x0030,
  kTuple = 0x0031,
};

struct Type {
  TypeId id = TypeId::kVarchar;
  std::string custom;  // the class name of a custom type
};

// An [option] of a column spec; the options nested in collections, tuples and user types
// are read and stepped over.
Type ReadType(Reader& r);
void WriteType(Writer& w, const Type& t);

// The type's CQL name ("varchar", "double", "boolean", "list", ...).
std::string TypeName(const Type& t);
// Decoded by DecodeCell.
bool IsReadable(TypeId id);

// A cell of a readable type: ascii and varchar as texts, bigint, int and smallint as
// integers, double and float as doubles, boolean, timestamp as the UTC RFC 3339 text of
// its instant (fraction to the millisecond, trailing zeros dropped), uuid and timeuuid in
// their 8-4-4-4-12 hex form; a null cell is null. Throws DecodeError for a cell of the
// wrong size or an unreadable type.
json::value DecodeCell(TypeId id, std::optional<std::string_view> cell);
// Appends the cell to the row, as DecodeCell reads it (in the row's storage).
void AppendCell(json::array& row, TypeId id, std::optional<std::string_view> cell);
// Writes the RFC 3339 text of epoch milliseconds, as DecodeCell writes a timestamp, into
// `out` (room for 32 characters); answers its length.
size_t FormatTimestamp(char* out, int64_t epoch_ms);

// A value bound for a variable of type `t`: null as null; texts for ascii and varchar;
// integers for the integer types and timestamp (epoch milliseconds); numbers for double
// and float; booleans for boolean; texts of the hex form for uuid and timeuuid. Throws
// std::invalid_argument naming the value's kind and the type when they do not fit.
std::optional<std::string> EncodeValue(const Type& t, const json::value& v);

}  // namespace cql
