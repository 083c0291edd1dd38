/*
 * Builds the workbooks in two steps: each public function first lays out its rows as text, then
 * one shared writer puts them on "Sheet1" of a staged file, reads that file back and returns its
 * bytes with the escaped name. The templates share one builder and differ in the name passed to
 * it, while the export fills its rows from the variables' documents.
 */
#include "core/system_variable/workbook/workbook_files.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/http/query_escape.h"
#include "lib/xlsx/staged.h"
#include "lib/xlsx_writer/workbook_writer.h"

namespace system_variable::logic {

namespace {

using Rows = std::vector<std::vector<std::string>>;

WorkbookFile Written(const std::string& folder, const std::string& name, const Rows& rows) {
  // Stays alive to the end of the function, because the bytes are read back from its path after
  // the writer is done.
  const xlsx::Staged file(folder, "");
  xlsx::WorkbookWriter writer(file.path(), "Sheet1");
  for (size_t i = 0; i < rows.size(); ++i) writer.WriteRow(static_cast<unsigned>(i), rows[i]);
  // The writer has to finish before the same path is opened for reading below.
  writer.Close();
  std::ifstream in(file.path(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An open that failed has already put the stream in a failed state, so this one test after the
  // copy catches it.
  if (!in) throw std::runtime_error("读取文件错误");
  return {http::QueryEscape(name), bytes.str()};
}

WorkbookFile Template(const std::string& folder, const std::string& name) {
  Rows rows = {{"系统变量名称", "系统变量编号", "系统变量类型", "系统变量值"}};
  for (int n = 1; n <= 3; ++n) {
    // An odd n is raised by one and an even n kept, so the three sample values are 2, 2 and 4.
    rows.push_back({"系统变量名称" + std::to_string(n), "系统变量编号" + std::to_string(n), "number",
                    std::to_string(n % 2 ? n + 1 : n)});
  }
  return Written(folder, name, rows);
}

// The shortest text that reads back to the same double, without an exponent.
std::string PlainDecimal(double v) {
  // Fixed notation can run to hundreds of characters: 1e300 takes 301 and 1e-300 takes 302.
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  if (ec != std::errc()) return json::Marshal(json::value(v));
  return std::string(text, end);
}

}  // namespace

WorkbookFile ImportTemplate(const std::string& folder) { return Template(folder, "系统变量批量导入模板.xlsx"); }

WorkbookFile UpdateTemplate(const std::string& folder) { return Template(folder, "系统变量批量修改模板.xlsx"); }

std::string ExportValue(const json::object& doc) {
  const json::value* v = doc.if_contains("value");
  if (!v || v->is_null()) return "";
  if (v->is_string()) return std::string(v->get_string());
  if (v->is_number()) return PlainDecimal(v->to_number<double>());
  return json::Marshal(*v);
}

WorkbookFile ExportWorkbook(const std::string& folder, const std::vector<json::object>& docs) {
  Rows rows = {{"系统变量名称", "系统变量编号", "系统变量值"}};
  // A name or uid that is missing or not a text gives an empty cell, so one odd document does not
  // stop the export.
  const auto text = [](const json::object& doc, const char* key) {
    const json::value* v = doc.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  for (const auto& doc : docs) rows.push_back({text(doc, "name"), text(doc, "uid"), ExportValue(doc)});
  return Written(folder, "系统变量批量导出列表.xlsx", rows);
}

}  // namespace system_variable::logic
