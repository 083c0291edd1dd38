/*
 * Writes a table's rows as JSON text straight into the module file's buffer. The constructor fixes
 * the order and key text of the members once per table; then Columns opens a page and finds where
 * each member's value lies, Row appends one object, and EndPage closes the page. Row relies on the
 * page Columns opened. The text has to equal what RowToJson marshals to, so a change to either
 * side needs the other.
 */
#include "core/backup/module_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "lib/db/values.h"
#include "lib/entity/table.h"
#include "lib/json/number.h"

namespace backup::logic {

namespace {

using db::ColumnView;
using entity::ColumnType;

void AppendInteger(std::string& out, auto v) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
  // room.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  out.append(text, end);
}

bool IsInteger(ColumnType type) {
  return type == ColumnType::kInt8 || type == ColumnType::kInt32 || type == ColumnType::kInt64;
}

// The value's JSON text as RowToJson gives it: the kinds the engine hands as the column
// keeps them are written at once, the rest take the way of a read row.
void AppendValue(std::string& out, const ColumnView& v, const entity::Column& column) {
  const ColumnType type = column.type;
  switch (v.kind) {
    case ColumnView::Kind::kNull:
      out += "null";
      return;
    case ColumnView::Kind::kText:
      if (type == ColumnType::kText || type == ColumnType::kJson) {
        json::AppendQuoted(out, v.text);
        return;
      }
      break;
    case ColumnView::Kind::kInt:
      if (IsInteger(type)) {
        AppendInteger(out, v.integer);
        return;
      }
      if (type == ColumnType::kBool) {
        out += v.integer != 0 ? "true" : "false";
        return;
      }
      break;
    case ColumnView::Kind::kDouble:
      if (type == ColumnType::kDouble) {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(v.real)) {
          out += "null";
          return;
        }
        char text[json::kMaxDoubleLength];
        out.append(text, json::WriteDouble(text, v.real));
        return;
      }
      break;
    case ColumnView::Kind::kBytes:
    case ColumnView::Kind::kValue:
      break;
  }
  // The general way, for example for times held as text: the value is first brought to the
  // column's type and then goes through the same ValueToJson that RowToJson uses.
  json::AppendMarshal(out, ValueToJson(db::values::Typed(v.ToValue(), type), type));
}

}  // namespace

TableRowsWriter::TableRowsWriter(ModuleFileWriter& file, const Table& table) : file_(file), table_(table.name) {
  // Keys point into the layout's columns, so the layout must outlive this writer.
  for (const auto& column : table.layout->columns) keys_.push_back({&column, "", -1});
  // Stability keeps equal names in layout order, which lets the loop below keep the last of them:
  // a, b, a sorts to a, a, b and leaves the second a, then b.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const Key& a, const Key& b) { return a.column->name < b.column->name; });
  // A document holds a name once, with the value of the last column of that name.
  std::vector<Key> once;
  for (Key& key : keys_) {
    if (!once.empty() && once.back().column->name == key.column->name) {
      once.back() = std::move(key);
    } else {
      once.push_back(std::move(key));
    }
  }
  keys_ = std::move(once);
  for (size_t i = 0; i < keys_.size(); ++i) {
    keys_[i].text = i == 0 ? "{" : ",";
    json::AppendQuoted(keys_[i].text, keys_[i].column->name);
    keys_[i].text += ':';
  }
}

void TableRowsWriter::Columns(std::span<const std::string_view> names) {
  // Looked up again for each page, so Row can index the values directly.
  for (Key& key : keys_) {
    const auto at = std::find(names.begin(), names.end(), key.column->name);
    key.at = at == names.end() ? -1 : static_cast<int>(at - names.begin());
  }
  file_.OpenPage(table_);
  open_ = true;
}

void TableRowsWriter::Row(std::span<const ColumnView> values) {
  std::string& out = file_.NextRow();
  static const ColumnView kNone;
  for (const Key& key : keys_) {
    out += key.text;
    AppendValue(out, key.at < 0 ? kNone : values[key.at], *key.column);
  }
  // Without keys no "{" was written, so both braces are needed.
  out += keys_.empty() ? "{}" : "}";
}

void TableRowsWriter::EndPage() {
  // Does nothing when no page is open, so a repeated call is harmless.
  if (!open_) return;
  file_.ClosePage();
  open_ = false;
}

}  // namespace backup::logic
