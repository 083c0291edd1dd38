// A table's rows written into its module file as the snapshot steps to them: each value
// turned into its JSON text where it lies, with no row or document built between. The
// text is the one the document of RowToJson marshals to: the layout's columns in the byte
// order of their names, null for a column the table lacks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/module_file.h"
#include "core/backup/store.h"

namespace backup::logic {

class TableRowsWriter final : public store::PageVisitor {
 public:
  TableRowsWriter(ModuleFileWriter& file, const Table& table);

  void Columns(std::span<const std::string_view> names) override;
  void Row(std::span<const db::ColumnView> values) override;
  void EndPage() override;

 private:
  struct Key {
    const entity::Column* column;
    std::string text;  // the member's key with what goes before it ("{" or ",") and its ":"
    int at = -1;       // the statement's column holding it, -1 where none does
  };

  ModuleFileWriter& file_;
  std::string table_;
  std::vector<Key> keys_;
  bool open_ = false;
};

}  // namespace backup::logic
