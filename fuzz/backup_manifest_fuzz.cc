// The manifest and module files of a backup folder, which an uploaded package brings in.
// The input is a table layout as the manifest holds it, then one page line of a module
// file. A layout that reads gives the same layout when written and read again; a row that
// converts gives the same row after a second pass through its stored form.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/backup/module_file.h"
#include "fuzz/check.h"
#include "fuzz/quiet_log.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  entity::TableDesc layout;
  try {
    layout = backup::logic::LayoutFromJson(json::Parse(input.substr(0, cut)));
  } catch (const std::exception&) {
    return 0;
  }
  fuzz::Check(backup::logic::LayoutFromJson(backup::logic::LayoutToJson(layout)) == layout, "layout round trip",
              input.substr(0, cut));
  if (cut == std::string_view::npos) return 0;
  try {
    const json::value page = json::Parse(input.substr(cut + 1));
    if (!page.is_object() || !page.as_object().contains("rows") || !page.as_object().at("rows").is_array()) return 0;
    for (const auto& row : page.as_object().at("rows").as_array()) {
      if (!row.is_object()) continue;
      const entity::Row read = backup::logic::RowFromJson(row.as_object(), layout);
      const json::object stored = backup::logic::RowToJson(read, layout);
      const json::object again = backup::logic::RowToJson(backup::logic::RowFromJson(stored, layout), layout);
      fuzz::Check(again == stored, "row round trip", json::Marshal(stored));
    }
  } catch (const std::exception&) {
  }
  return 0;
}
