#include "core/record/import/sheet.h"

#include <boost/algorithm/string/trim.hpp>

#include <exception>
#include <set>

#include "lib/errors/response_error.h"
#include "lib/util/rules.h"
#include "lib/xlsx/reader.h"

namespace record::import::logic {

namespace {

constexpr int64_t kRunFailed = 120210005;

}  // namespace

std::string CellRef(uint32_t column, uint32_t row) {
  std::string letters;
  for (uint32_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters + std::to_string(row);
}

void FailRun(std::exception_ptr cause, const std::string& cell) {
  const errors::ResponseError inner = errors::AsResponseError(cause);
  // The answer's message names the cause's code, its row, column or key, and the cell: the
  // error body has no room of its own for them.
  json::object data{{"cause", inner.code()}};
  if (inner.data().is_object()) {
    for (const auto& [k, v] : inner.data().get_object()) data[k] = v;
  }
  if (!cell.empty()) data["cell"] = cell;
  const std::string message = "导入表记录失败 " + json::Marshal(data);
  throw errors::Wrap400ErrResponse(std::move(cause), kRunFailed, std::move(data), "%s", message);
}

FirstSheet ReadFirstSheet(xlsx::Workbook& workbook, const std::map<std::string, Column>& columns, bool device_ids,
                          const RelationLookup& lookup) {
  FirstSheet out;
  if (workbook.Sheets().empty()) throw errors::NewResponse(400, 400, nullptr, "%s", "工作簿没有工作表");
  std::map<uint32_t, std::string> titles;  // column -> title
  std::set<std::string> seen_ids;
  bool stopped = false;
  uint32_t next = 3;
  const auto fail = [](int64_t code, const std::string& text, int64_t index, const std::string& cell) {
    FailRun(std::make_exception_ptr(errors::New400ErrResponse(code, json::object{{"index", index}}, "%s", text)),
            cell);
  };
  const auto on_row = [&](xlsx::Row& row) {
    if (row.index == 1) return;
    if (row.index == 2) {
      for (const xlsx::Cell& cell : row.cells) {
        std::string title = boost::trim_copy(cell.text);
        for (const auto& [col, t] : titles) {
          if (t != title) continue;
          fail(120210022, "导入的表记录第 " + std::to_string(cell.column + 1) + " 列存在重复列名", cell.column + 1,
               CellRef(cell.column, row.index));
        }
        auto described = columns.find(title);
        if (described != columns.end() && described->second.unique) {
          out.unique.emplace_back(described->second.name, title);
        }
        titles[cell.column] = std::move(title);
      }
      return;
    }
    if (stopped) {
      if (!row.cells.empty() && out.stopped_at == 0) out.stopped_at = next;
      return;
    }
    if (row.index != next || row.cells.empty()) {
      stopped = true;
      if (!row.cells.empty()) out.stopped_at = next;
      return;
    }
    ++next;
    for (uint32_t column : row.uncached_formulas) {
      if (!titles.contains(column)) continue;
      FailRun(std::make_exception_ptr(errors::NewResponse(400, 400, nullptr, "%s", "公式单元格没有缓存的计算结果")),
              CellRef(column, row.index));
    }
    SheetRow sheet_row{row.index, {}};
    size_t empty_optional = 0;
    std::set<std::string> filled;
    for (const xlsx::Cell& cell : row.cells) {
      auto title = titles.find(cell.column);
      if (title == titles.end()) continue;
      const std::string text = boost::trim_copy(cell.text);
      auto described = columns.find(title->second);
      if (described != columns.end()) {
        if (text.empty()) {
          if (!described->second.required) ++empty_optional;
          continue;
        }
        filled.insert(title->second);
        try {
          std::optional<json::value> v = ConvertCell(described->second, title->second, cell.text, text, lookup);
          if (v) sheet_row.record[described->second.name] = std::move(*v);
        } catch (...) {
          FailRun(std::current_exception(), CellRef(cell.column, row.index));
        }
      } else if (cell.column == 0 && title->second == "ID") {
        if (text.empty()) {
          ++empty_optional;
          continue;
        }
        if (device_ids && util::rules::HasSpecialCharacterUid(text)) {
          FailRun(std::make_exception_ptr(
                      errors::New400Response(120210002, "%s", "设备编号必须为汉字、字母、数字、特殊字符!@$-_():")),
                  CellRef(0, row.index));
        }
        sheet_row.record["id"] = text;
      }
    }
    if (const json::value* id = sheet_row.record.if_contains("id"); id && id->is_string()) {
      if (!seen_ids.insert(std::string(id->get_string())).second) {
        fail(120210039, "导入的表记录第 " + std::to_string(row.index) + " 行存在重复id", row.index,
             CellRef(0, row.index));
      }
    }
    // Cells left empty are not in the sheet: a required column is empty when none of the
    // row's cells under it gave a text.
    for (const auto& [col, title] : titles) {
      auto described = columns.find(title);
      if (described == columns.end() || !described->second.required || filled.contains(title)) continue;
      fail(120210023, "导入的表记录第 " + std::to_string(row.index) + " 行的必填字段未填", row.index,
           CellRef(col, row.index));
    }
    if (empty_optional == row.cells.size()) {
      fail(120210023, "导入的表记录第 " + std::to_string(row.index) + " 行的必填字段未填", row.index,
           CellRef(row.cells.front().column, row.index));
    }
    out.rows.push_back(std::move(sheet_row));
  };
  xlsx::Result<std::vector<xlsx::Merge>> read = workbook.ReadSheet(0, on_row);
  if (!read.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", read.failure().Text());
  return out;
}

}  // namespace record::import::logic
