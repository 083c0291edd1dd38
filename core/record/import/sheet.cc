/*
 * Turns the first sheet of a workbook into converted records in one pass, with state kept between
 * the rows. The title row maps column numbers to titles, and each later row is converted, checked
 * for a repeated id and for blank required cells, then appended. Trouble has two levels: a failure
 * that ends the run goes through `FailRun`, which wraps the cause with words and a cell reference,
 * while a refusal of one row is stored in that row and reading goes on. Data rows must follow on
 * without a gap, and the first gap ends them.
 */
#include "core/record/import/sheet.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <exception>
#include <set>

#include "core/frame/errors.h"
#include "core/record/errors.h"
#include "core/table_record/errors.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/util/rules.h"
#include "lib/xlsx/reader.h"

namespace record::import::logic {

namespace {

// What a cell that ends the run did wrong, in words a user acts on; empty when the cause's
// own message says it.
std::string CellWords(const std::exception_ptr& cause, const Column& column, uint32_t row, const std::string& title,
                      const std::string& text) {
  // Only time and number failures get words here; for another code the empty result makes
  // `FailRun` fall back on the cause's message, then on `WordsOf`.
  const int64_t code = errors::AsResponseError(cause).code();
  const std::string where = format::Sprintf("第%d行「%s」列的“%s”", static_cast<int64_t>(row), title, text);
  if (code == frame::codes::kBadTimeText) {
    if (column.format == "custom") return where + "不符合该列规定的时间格式";
    return where + "不是可识别的时间, 可写作 2024-01-05、2024/01/05 或 2024-01-05 08:30:00";
  }
  if (code == codes::kNotDecimal) return where + "不是数字";
  return {};
}

// The words of a cause that has no message of its own, from its code and data.
std::string WordsOf(const errors::ResponseError& cause) {
  // The data may be absent or of another type, so each part is looked up with its type checked and
  // left out when it does not fit: a failed write with index 7 reads 第7行的记录未能保存, without an index
  // 记录未能保存.
  const json::object* data = cause.data().is_object() ? &cause.data().get_object() : nullptr;
  const json::value* index = data ? data->if_contains("index") : nullptr;
  const std::string row = index && index->is_int64() ? format::Sprintf("第%d行", index->get_int64()) : std::string();
  const json::value* title = data ? data->if_contains("colTitle") : nullptr;
  const std::string column = title && title->is_string() ? "「" + std::string(title->get_string()) + "」列" : "";
  switch (cause.code()) {
    case errors::codes::kWriteFailed:
      return (row.empty() ? "" : row + "的") + "记录未能保存";
    case table_record::codes::kNotJSONList:
      return "设置表" + row + column + "应为JSON列表";
    case table_record::codes::kNotJSONObject:
      return "设置表" + row + column + "应为JSON对象";
    default:
      return {};
  }
}

// The refusal of a title row that names none of the model's columns: row 1 is free text,
// the titles belong in row 2.
[[noreturn]] void NoTitles(const std::map<std::string, Column>& columns) {
  std::string listed = "ID";
  for (const auto& [title, column] : columns) {
    if (column.type == "modifyUser") continue;  // the built-in column every model takes
    listed += "、" + title;
  }
  const std::string words = "第2行应为列标题(第1行可写说明文字), 其中没有本模型的列; 本模型的列标题为: " + listed;
  FailRun(std::make_exception_ptr(errors::New400Response(400, "%s", words)), {}, words);
}

}  // namespace

std::string CellRef(uint32_t column, uint32_t row) {
  std::string letters;
  // Letters have no zero digit, hence the minus one in both steps. Column 27: n = 28 gives 27 % 26
  // = 1, B, then n = 27 / 26 = 1 puts A in front, so AB; column 25 gives Z and stops.
  for (uint32_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters + std::to_string(row);
}

void FailRun(std::exception_ptr cause, const std::string& cell, std::string words) {
  const errors::ResponseError inner = errors::AsResponseError(cause);
  json::object data{{"cause", inner.code()}};
  if (inner.data().is_object()) {
    // The cause's data is copied after "cause" and before "cell", so a key "cause" in it replaces
    // the code above, while a cell given to this function has the last say.
    for (const auto& [k, v] : inner.data().get_object()) data[k] = v;
  }
  if (!cell.empty()) data["cell"] = cell;
  if (words.empty()) words = inner.message();
  if (words.empty()) words = WordsOf(inner);
  // The error body has no room of its own for the row or the cell: the message says them.
  std::string message = "导入表记录失败";
  if (!words.empty()) message += ": " + words;
  if (!cell.empty()) message += " (单元格 " + cell + ")";
  throw errors::Wrap400ErrResponse(std::move(cause), codes::kImportFailed, std::move(data), "%s", message);
}

FirstSheet ReadFirstSheet(xlsx::Workbook& workbook, const std::map<std::string, Column>& columns, bool device_ids,
                          const RelationLookup& lookup) {
  FirstSheet out;
  if (workbook.Sheets().empty()) throw errors::NewResponse(400, 400, nullptr, "%s", "工作簿没有工作表");
  std::map<uint32_t, std::string> titles;  // column -> title
  std::set<std::string> seen_ids;
  bool stopped = false;
  bool titles_read = false;
  // The row number expected next. It grows only for a row accepted as data, so after a stop it
  // stays at the first missing or blank row.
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
        // Titles are compared after trimming, so two that differ only in outer blanks are
        // duplicates. The message counts columns from 1: column index 2 is reported as 3, in cell
        // C2.
        for (const auto& [col, t] : titles) {
          if (t != title) continue;
          fail(codes::kDuplicateColumn, "导入的表记录第 " + std::to_string(cell.column + 1) + " 列存在重复列名", cell.column + 1,
               CellRef(cell.column, row.index));
        }
        auto described = columns.find(title);
        if (described != columns.end() && described->second.unique) {
          out.unique.emplace_back(described->second.name, title);
        }
        titles[cell.column] = std::move(title);
      }
      titles_read = true;
      if (std::none_of(titles.begin(), titles.end(), [&](const auto& t) { return columns.contains(t.second); })) {
        NoTitles(columns);
      }
      return;
    }
    // A sheet can lack row 2 altogether; its data rows would then have no titles to be read under.
    if (!titles_read) NoTitles(columns);
    // Rows still arrive after the gap, and the first one with cells shows that data was left
    // behind. With rows 3 and 4 read and 5 blank, a filled row 6 sets `stopped_at` to 5; if
    // nothing filled follows, it stays 0.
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
    SheetRow sheet_row{row.index, {}, {}, {}};
    std::set<std::string> filled;
    for (const xlsx::Cell& cell : row.cells) {
      auto title = titles.find(cell.column);
      if (title == titles.end()) continue;
      const std::string text = boost::trim_copy(cell.text);
      auto described = columns.find(title->second);
      if (described != columns.end()) {
        if (text.empty()) continue;
        // Marked before the conversion: a text that gives no value still counts as filled, which
        // satisfies a required column and keeps the loop over `titles` from adding the field to
        // `unset` a second time.
        filled.insert(title->second);
        try {
          std::optional<json::value> v = ConvertCell(described->second, title->second, cell.text, text, lookup);
          if (v) {
            sheet_row.record[described->second.name] = std::move(*v);
          } else {
            sheet_row.unset.push_back(described->second.name);
          }
        } catch (const NotWholeNumber&) {
          // Only the first such cell is named. The row's other cells are still converted, so a
          // later one can yet end the run.
          if (sheet_row.refusal.empty()) {
            sheet_row.refusal = format::Sprintf("第%d行「%s」列的“%s”不是整数", static_cast<int64_t>(row.index),
                                                title->second, text);
          }
        } catch (...) {
          const std::exception_ptr cause = std::current_exception();
          FailRun(cause, CellRef(cell.column, row.index),
                  CellWords(cause, described->second, row.index, title->second, text));
        }
      } else if (cell.column == 0 && title->second == "ID") {
        // The id is taken from the first column only, and only if the model has no column titled
        // "ID" itself.
        if (text.empty()) continue;
        if (device_ids && util::rules::HasSpecialCharacterUid(text)) {
          FailRun(std::make_exception_ptr(
                      errors::New400Response(codes::kBadRecordID, "%s", "设备编号必须为汉字、字母、数字、特殊字符!@$-_():")),
                  CellRef(0, row.index));
        }
        sheet_row.record["id"] = text;
      }
    }
    // Rows without an id are not compared. The set spans the whole sheet, so the later of two
    // equal ids is the one reported.
    if (const json::value* id = sheet_row.record.if_contains("id"); id && id->is_string()) {
      if (!seen_ids.insert(std::string(id->get_string())).second) {
        fail(codes::kDuplicateRowID, "导入的表记录第 " + std::to_string(row.index) + " 行存在重复id", row.index,
             CellRef(0, row.index));
      }
    }
    // Cells left empty are not in the sheet: a required column is empty when none of the
    // row's cells under it gave a text, and an optional one is left unset.
    for (const auto& [col, title] : titles) {
      auto described = columns.find(title);
      if (described == columns.end() || filled.contains(title)) continue;
      if (!described->second.required) {
        if (described->second.type != "modifyUser") sheet_row.unset.push_back(described->second.name);
        continue;
      }
      fail(codes::kRequiredCellBlank, "导入的表记录第 " + std::to_string(row.index) + " 行的必填字段未填", row.index,
           CellRef(col, row.index));
    }
    // A row with nothing but empty cells, cells under other titles or texts that give no
    // value would be stored as a record of empty values: it is refused instead.
    const bool gives_field =
        std::any_of(sheet_row.record.begin(), sheet_row.record.end(), [](const auto& kv) { return kv.key() != "id"; });
    // A row that holds an id and nothing else counts as giving no field. A refusal set during
    // conversion is more exact and is kept.
    if (!gives_field && sheet_row.refusal.empty()) {
      sheet_row.refusal = format::Sprintf("第%d行没有可导入的字段", static_cast<int64_t>(row.index));
    }
    // Refused rows are appended too, so positions stay tied to the sheet: `rows[i]` is sheet row i
    // + 3.
    out.rows.push_back(std::move(sheet_row));
  };
  xlsx::Result<std::vector<xlsx::Merge>> read = workbook.ReadSheet(0, on_row);
  if (!read.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", read.failure().Text());
  return out;
}

}  // namespace record::import::logic
