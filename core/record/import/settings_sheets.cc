/*
 * Reads the sheets from the second on, turns each data row into a settings object and gathers
 * these under the record id found by row position in `stored`. Only after the loop over the sheets
 * does one queue item per record go out. A reader failure throws before that point, so nothing of
 * a half-read workbook is queued.
 */
#include "core/record/import/settings_sheets.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/frame/config/import_channel.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/util/dotted_path.h"
#include "lib/xlsx/reader.h"

namespace record::import::logic {

void QueueSettings(xlsx::Workbook& workbook, const std::map<std::string, std::map<std::string, Column>>& sheets,
                   const ImportParam& in, const std::map<size_t, std::string>& stored) {
  std::map<std::string, json::object> pending;  // record id -> its settings
  for (size_t s = 1; s < workbook.Sheets().size(); ++s) {
    const std::string& name = workbook.Sheets()[s].name;
    auto described = sheets.find(name);
    if (described == sheets.end()) {
      logger::Debugf("未存在可以导入的表功能 %s", name);
      continue;
    }
    std::map<uint32_t, std::string> titles;
    const auto on_row = [&](xlsx::Row& row) {
      if (row.index == 1) return;
      if (row.index == 2) {
        for (const xlsx::Cell& cell : row.cells) titles[cell.column] = boost::trim_copy(cell.text);
        return;
      }
      // Row 1 is skipped and row 2 holds the titles, so data starts at row 3: row 5 gives p = 2,
      // the position looked up in `stored`.
      const int64_t p = static_cast<int64_t>(row.index) - 3;
      auto id = stored.find(static_cast<size_t>(p));
      if (id == stored.end()) {
        logger::Debugf("此记录未能存储入库 %d", p);
        return;
      }
      if (row.cells.empty()) {
        logger::Debugf("此行为空 %d", p);
        return;
      }
      json::object values;
      for (const xlsx::Cell& cell : row.cells) {
        const std::string text = boost::trim_copy(cell.text);
        auto title = titles.find(cell.column);
        if (text.empty() || title == titles.end()) continue;
        auto column = described->second.find(title->second);
        if (column == described->second.end()) continue;
        std::optional<json::value> v = ConvertSettingCell(column->second, text, row.index, title->second);
        if (v) values[column->second.name] = std::move(*v);
      }
      if (values.empty()) {
        logger::Debugf("此行全为空值 %d", p);
        return;
      }
      values["tableInfo"] = in.table_id;
      values["tableData"] = id->second;
      // Dotted keys are expanded into a copy because the loop walks `values`, which must not
      // change meanwhile: a key "a.b" is also set as b under "a".
      json::object nested = values;
      for (const auto& [key, v] : values) {
        if (std::string_view(key).find('.') != std::string_view::npos) util::path::BaseSet(&nested, key, ".", v);
      }
      // Sheets that describe the same record share one object here; where two give the same
      // top-level key, the later sheet's value replaces the earlier one.
      json::object& into = pending[id->second];
      for (auto& [key, v] : nested) into[key] = std::move(v);
    };
    xlsx::Result<std::vector<xlsx::Merge>> read = workbook.ReadSheet(s, on_row);
    if (!read.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", read.failure().Text());
  }
  for (auto& [id, data] : pending) {
    json::object item{{"tableDataID", id}, {"tableId", in.table_id}, {"projectID", in.project}, {"data", std::move(data)}};
    // A refused push is only logged, with the record id, and the loop goes on to the next record.
    if (!frame::config::ImportTableRecordChannel().Push(std::move(item))) {
      logger::Warnf("设备配置队列未开启, 记录 %s 的配置未写入", id);
    }
  }
}

}  // namespace record::import::logic
