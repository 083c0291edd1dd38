// The log export: the entries a user may see as a workbook or a PDF table, read page by
// page into a private temporary file, and the export's own entry with its outcome.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/oplog/entries/export_cells.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/entries/query_store.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/pdf_table/pdf_table.h"
#include "lib/script/text_form.h"
#include "lib/util/time_text.h"
#include "lib/xlsx_writer/workbook_writer.h"
#include "lib/json/fields.h"
#include "core/oplog/face/audit.h"

namespace oplog::logic {

namespace {

// Export narrows the caller's option to what the user may see, counts the selection, then feeds it
// page by page to a Sheet, behind which the workbook and PDF forms differ in their writer and in
// how they take a bad time. The sheet writes to the path of a StagedFile, whose shared holder goes
// out in the ExportFile, so the file lives as long as the answer needs it and is removed on
// failure. Close has to run before the file is handed over. Standard exceptions thrown inside the
// try block are recorded through the audit log and thrown on.
constexpr int64_t kExportPage = 500;

std::string UserName(const json::object& entry) {
  const json::value* user = entry.if_contains("user");
  return user && user->is_object() ? json::TextAt(user->get_object(), "name") : std::string();
}

// One form of the file: the title row, then a row per entry.
class Sheet {
 public:
  virtual ~Sheet() = default;
  virtual void Row(const json::object& entry) = 0;
  virtual void Close() = 0;
};

class WorkbookSheet : public Sheet {
 public:
  explicit WorkbookSheet(const std::string& path) : writer_(path, "Sheet1") {
    try {
      writer_.WriteRow(0, ExportTitles());
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("设置列名错误:%s", e.what()));
    }
  }
  void Row(const json::object& entry) override {
    const std::string time = json::TextAt(entry, "time");
    const std::optional<std::string> at = ExportTime(time);
    // An unreadable time stops the whole workbook export, while PdfSheet logs it and writes a
    // placeholder date.
    if (!at) throw std::runtime_error(format::Sprintf("解析时间字符串错误:%s", "cannot parse \"" + time + "\""));
    const std::string content = ExportContent(entry);
    std::vector<std::string> cells = {*at, UserName(entry), json::TextAt(entry, "type"), json::TextAt(entry, "remoteAddr"),
                                      content, ExportObject(entry, content), ExportDiff(json::TextAt(entry, "diff"))};
    try {
      // Row 0 holds the titles, so the counter is raised first and the first entry lands in row 1.
      writer_.WriteRow(++row_, cells);
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("写入操作内容错误:%s", e.what()));
    }
  }
  void Close() override {
    try {
      writer_.Close();
    } catch (const std::exception& e) {
      throw std::runtime_error(format::Sprintf("读取文件错误:%s", e.what()));
    }
  }

 private:
  xlsx::WorkbookWriter writer_;
  unsigned row_ = 0;
};

class PdfSheet : public Sheet {
 public:
  // Seven widths for the seven cells of an entry's row: six of 41.5 and one of 166 for the last,
  // the diff, 415 in all. A column added to the export needs a width here, a title and a cell in
  // both Row methods.
  PdfSheet(const std::string& path, const std::string& font_file)
      : writer_(path, font_file, "微软雅黑", pdf::TableShape{{41.5, 41.5, 41.5, 41.5, 41.5, 41.5, 166}, 14}) {
    writer_.AddRow(ExportTitles(), pdf::RowStyle{12, {4, 4, 4, 3}, true});
  }
  void Row(const json::object& entry) override {
    const std::string time = json::TextAt(entry, "time");
    std::optional<std::string> at = ExportTime(time);
    if (!at) {
      logger::Errorf("解析时间字符串错误:%s", time);
      at = "0001-01-01 00:00:00";
    }
    writer_.AddRow({*at, UserName(entry), json::TextAt(entry, "type"), json::TextAt(entry, "remoteAddr"), ExportContent(entry),
                    ExportObject(entry, ""), ExportDiff(json::TextAt(entry, "diff"))},
                   pdf::RowStyle{10, {4, 4, 1, 1}, false});
  }
  void Close() override { writer_.Close(); }

 private:
  pdf::TableWriter writer_;
};

}  // namespace

StagedFile::StagedFile(const std::string& dir, const char* suffix) {
  std::string pattern = (dir.empty() ? std::filesystem::temp_directory_path().string() : dir) +
                        "/core-log-export-XXXXXX" + suffix;
  // mkstemps replaces the six X's and creates the file with owner-only access, so the name cannot
  // collide with an existing file. It needs the suffix length, 5 for ".xlsx" and 4 for ".pdf", to
  // find them. The descriptor is closed at once, as the sheets take a path.
  const int fd = mkstemps(pattern.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
  if (fd < 0) throw std::runtime_error("创建导出文件失败");
  ::close(fd);
  path_ = std::move(pattern);
}

StagedFile::~StagedFile() {
  // With an error code, remove does not throw a filesystem error from the destructor, and a file
  // already gone does no harm.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string StagedFile::Content() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  std::ifstream in(path_, std::ios::binary);
  if (ec || !in) throw std::runtime_error("读取文件错误");
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) throw std::runtime_error("读取文件错误");
  return bytes;
}

ExportFile LogEntries::Export(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                              const std::string& user_id, const std::string& type, db::QueryOption option) const {
  const std::time_t started = std::time(nullptr);
  json::object entry{{"type", "导出操作日志"},
                     {"message", "导出操作日志"},
                     {"user", {{"id", user_id}}},
                     {"remoteAddr", remote_addr}};
  const auto record = [&](const std::string& outcome) {
    entry["diff"] = outcome;
    deps_.audit->Record(c, project, entry);
  };
  const std::string when = util::timex::LocalClockText(started, "%Y-%m-%d %H:%M:%S");
  try {
    const bool excel = type == "excel";
    if (!option.group_by.empty()) throw errors::New400Response(errors::ErrBadRequest.code(), "导出不支持分组查询");
    // False means nothing is to be read: total stays 0 and the file holds just its title row.
    // Narrow also rewrites option.filter, so the outcome entry shows the narrowed filter.
    const bool some = Narrow(c, project, user_id, option, true);
    // The export reads the columns it writes, whatever the caller projected.
    option.project = json::object{{"time", 1},    {"user.name", 1}, {"type", 1},      {"remoteAddr", 1},
                                  {"diff", 1},    {"data", 1},      {"oldData", 1},   {"ext", 1},
                                  {"table", 1},   {"tableData", 1}, {"dashboard", 1}, {"event", 1}};
    // The selection is counted first: over the cap nothing is written.
    int64_t total = 0;
    if (some) {
      db::QueryOption count = option;
      count.without_body = true;
      count.limit.reset();
      count.skip.reset();
      // The count ignores skip and limit, so both are applied here: 1200 matches with skip 100 and
      // limit 1050 give 1100, then 1050. A skip past the end gives 0.
      total = std::max<int64_t>(0, deps_.query->Query(c, project, std::move(count)).count - option.skip.value_or(0));
      if (option.limit && *option.limit >= 0) total = std::min(total, *option.limit);
    }
    logger::Debugf("响应数据数量为:%d", total);
    if (total > deps_.export_cap) {
      throw errors::New400Response(errors::ErrBadRequest.code(), "导出数据共%d条，超过上限%d条", total,
                                   deps_.export_cap);
    }
    if (!option.sort.contains("id")) option.sort["id"] = 1;  // pages in a stable order
    option.with_count.reset();
    option.without_body.reset();

    // Declared before the sheet, so that on an exception the sheet is destroyed first and the file
    // removed after it.
    auto file = std::make_shared<StagedFile>(deps_.temp_dir, excel ? ".xlsx" : ".pdf");
    std::unique_ptr<Sheet> sheet;
    if (excel) {
      sheet = std::make_unique<WorkbookSheet>(file->path());
    } else {
      try {
        sheet = std::make_unique<PdfSheet>(file->path(), deps_.font_file);
      } catch (const std::exception& e) {
        throw errors::WrapResponseWithField(std::current_exception(), 500, "", errors::ErrInternalServer.code(),
                                            nullptr, "%s", e.what());
      }
    }
    for (int64_t done = 0; done < total;) {
      db::QueryOption page = option;
      // With skip 100 and total 1050 the pages start at 100, 600 and 1100 and ask for 500, 500 and
      // 50 entries.
      page.skip = option.skip.value_or(0) + done;
      page.limit = std::min(kExportPage, total - done);
      store::LogPage read = deps_.query->Query(c, project, std::move(page));
      // Entries may disappear after the count; an empty page then ends the loop, which would
      // otherwise never reach total.
      if (read.entries.empty()) break;
      for (const auto& e : read.entries) sheet->Row(e);
      done += static_cast<int64_t>(read.entries.size());
    }
    sheet->Close();
    sheet.reset();
    const std::string stamp = util::timex::LocalClockText(std::time(nullptr), "%Y%m%d-%H%M%S");
    ExportFile out{stamp + (excel ? ".xlsx" : ".pdf"), std::move(file)};
    record(format::Sprintf("%s于%s导出操作日志[%s]成功", user_id, when, script::TextForm(option.filter)));
    return out;
  } catch (const std::exception& e) {
    record(format::Sprintf("%s于%s导出操作日志[%s]失败，%s", user_id, when, script::TextForm(option.filter), e.what()));
    // Rethrows the same exception, so a 400 keeps its code and is not turned into a general error.
    throw;
  }
}

}  // namespace oplog::logic
