// Run-time layouts: table descriptions built while the service runs from model
// definitions, whose columns also carry a member name and the value kind of their JSON
// form. The data-access client reads and writes them exactly as the fixed kinds' tables;
// the codec here moves a row of such a layout to and from its JSON form.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace entity {

// A layout the builder refuses; the text says which member and why.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind for its member in the JSON form of a row.
class LayoutValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest column name an engine keeps as it is; 0: no limit.
struct IdentifierLimit {
  size_t bytes = 0;
  size_t chars = 0;
};

// The member name of a column: every letter upper-cased (of any script, by the Unicode
// case tables of the C.UTF-8 locale) and every "-" removed.
std::string MemberName(std::string_view column);

// Collects the columns of a layout in order and checks them once when built.
class LayoutBuilder {
 public:
  explicit LayoutBuilder(std::string table) { desc_.name = std::move(table); }

  // Adds a column; an empty json_key becomes the column name, the member name is derived.
  LayoutBuilder& Add(Column c);
  // The column type that a member's value kind gives when none is chosen.
  static ColumnType TypeOf(ValueKind kind);

  // The description, or LayoutError when a member has no value kind, a member name does
  // not begin with a letter or holds anything but letters of any script, digits and "_",
  // two members share a name, or a column name passes the engine's limit.
  TableDesc Build(IdentifierLimit limit = {}) const;

 private:
  TableDesc desc_;
};

// A row of the layout with every member at its zero value: empty text, 0, false, the zero
// time for plain times, NULL for optional times, bytes and JSON values.
Row ZeroRow(const TableDesc& layout);

// Fills a zero row from a document by the members' JSON keys. Keys without a member are
// ignored and null leaves the member at its zero value; a value of another kind throws
// LayoutValueError.
Row RowFromJson(const TableDesc& layout, const boost::json::object& doc);

// The JSON form of a row in member order: texts, numbers and booleans as they are, times
// as RFC 3339 text, bytes as a list of numbers, JSON texts and objects decoded. Members
// marked omit_empty are left out when empty (a plain time is always written); a NULL of a
// member marked null_reads_null is written as null. A stored
// JSON text that does not decode throws LayoutValueError.
boost::json::object RowToJson(const TableDesc& layout, const Row& row);
// The same form with only the columns the row holds (a read that selected some of them).
boost::json::object HeldRowToJson(const TableDesc& layout, const Row& row);
// The member RowToJson writes for the column, none where it leaves the member out: for a
// reader of a few members of many rows, which needs no document of each.
std::optional<boost::json::value> MemberJson(const Column& column, const Row& row);
// The same of the column's value as read.
std::optional<boost::json::value> MemberJson(const Column& column, const Value& value);

}  // namespace entity
