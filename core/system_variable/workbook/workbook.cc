/*
 * Runs the two workbook uploads of system variables: an import that creates or overwrites, and an
 * update that changes existing ones only. ReadRows first turns the whole file into documents, so a
 * row that breaks the layout throws before anything is written. The runs then take the kept rows
 * one by one, look up the variable holding the uid in the store and write through the logic
 * object. Rows refused on the way are collected in Read and returned with the counts.
 */
#include "core/system_variable/workbook/workbook.h"

#include <boost/algorithm/string/trim.hpp>

#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/oplog/face/writer.h"
#include "core/system_variable/errors.h"
#include "core/user/reads.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/html_escape.h"
#include "lib/util/numbers.h"
#include "lib/util/rules.h"
#include "lib/util/time_text.h"

namespace system_variable::logic {

namespace {

bool BlankText(const std::string& s) { return boost::algorithm::trim_copy(s).empty(); }

// The rows to write, and the rows refused while reading.
struct Read {
  std::vector<json::object> kept;
  json::array fails;
  int64_t failed = 0;
};

// Every sheet's rows after its title row; a row without a name and uid (import) or without
// a name (update), or with no cell at all, ends the reading.
Read ReadRows(const WorkbookDeps& d, const std::string& path, bool update) {
  xlsx::Result<xlsx::Workbook> book = xlsx::Workbook::OpenFile(path, d.limits);
  if (!book.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", book.failure().Text());
  Read out;
  // Shared by all sheets: a uid repeated on a later sheet also throws, and unlike a bad number
  // that refuses the whole workbook.
  std::set<std::string> ids;
  bool ended = false;
  for (size_t s = 0; s < book.value().Sheets().size() && !ended; ++s) {
    auto read = book.value().ReadSheet(s, [&](xlsx::Row& row) {
      // Row 1 is each sheet's title. Once ended is set, the callback ignores the rest of the sheet
      // and the loop reads no further one.
      if (ended || row.index <= 1) return;
      json::object doc;
      // Counts leading blank cells, which relies on cells arriving in column order. Blank name,
      // uid and type give 1, 2, 3; a blank uid after a filled name finds 0 and throws, and so does
      // a blank type after a filled uid. A cell absent from the row is not counted.
      int blanks = 0;
      bool dropped = false;
      for (const xlsx::Cell& cell : row.cells) {
        const json::value index(row.index);
        switch (cell.column) {
          case 0:
            doc["name"] = cell.text;
            if (BlankText(cell.text)) ++blanks;
            break;
          case 1:
            if (BlankText(cell.text)) {
              if (blanks != 1) throw errors::New400ErrResponse(codes::kSheetSecondBlank, {{"index", index}}, "");
              blanks = 2;
            }
            doc["uid"] = cell.text;
            doc["id"] = cell.text;
            break;
          case 2:
            if (BlankText(cell.text)) {
              if (blanks != 2) throw errors::New400ErrResponse(codes::kSheetThirdBlank, {{"index", index}}, "");
              blanks = 3;
            }
            doc["type"] = cell.text;
            break;
          case 3: {
            const std::string text = boost::algorithm::trim_copy(cell.text);
            if (text.empty()) {
              // A blank value cell gives 0, while a row with no such cell gets no "value" at all.
              doc["value"] = 0.0;
            } else if (util::number::IsNumber(text)) {
              try {
                // Numbers reach the variable checks as doubles, as a decoded document has them.
                doc["value"] = util::number::FormatStringToNumber(text).to_number<double>();
              } catch (const std::exception& e) {
                out.fails.push_back(json::object{
                    {"importStatus", format::Sprintf("导入的表格中第%d行存在错误系统变量数值:%s", row.index, e.what())}});
                ++out.failed;
                dropped = true;
              }
            } else {
              doc["value"] = text;
            }
            break;
          }
          default:
            break;
        }
        if (dropped) return;
      }
      // A blank name with a filled uid leaves blanks at 1: an import keeps the row, an update
      // stops reading there.
      if (row.cells.empty() || (!update && blanks >= 2) || (update && blanks > 0)) {
        ended = true;
        return;
      }
      const json::value* id = doc.if_contains("id");
      if (id && id->is_string()) {
        if (!ids.insert(std::string(id->get_string())).second) {
          throw errors::New400ErrResponse(codes::kSheetRowFailed, {{"index", json::value(row.index)}}, "");
        }
      }
      out.kept.push_back(std::move(doc));
    });
    if (!read.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", read.failure().Text());
  }
  return out;
}

json::object Result(const char* status, int64_t success, const Read& r) {
  return json::object{{"status", status}, {"successCount", success}, {"failCount", r.failed}, {"failList", r.fails}};
}

// One entry for a whole import, without a message on the broker; it never fails the run.
void WriteImportLog(const WorkbookDeps& d, const ctx::Context& c, const std::string& project, const Caller& caller,
                    size_t count) {
  if (!d.log) return;
  try {
    const std::string user_name = user::store::NameOrEmpty(d.users.get(), c, project, caller.user_id);
    const std::string now = util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
    const json::value named = json::object{{"name", "系统变量"}};
    oplog::logic::Entry e;
    e.announce = oplog::logic::Entry::Announce::kNone;
    e.remote_addr = caller.remote_addr;
    e.user_id = caller.user_id;
    e.message = "系统变量导入";
    e.type = "系统变量导入";
    // The entry holds pointers to named, which must therefore live until Write has returned.
    e.data = &named;
    e.old_data = &named;
    e.own_fields["diff"] = format::Sprintf("%s于%s:进行%s,<span style=\"color: blue\">%s%d条数据</span>",
                                           util::html::Escape(user_name), now, "系统变量导入", "导入",
                                           static_cast<int64_t>(count));
    d.log->Write(c, project, e);
  } catch (const std::exception& e) {
    logger::Debugf("系统变量导入日志写入失败: %s", e.what());
  }
}

}  // namespace

json::object ImportExcel(const WorkbookDeps& d, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& not_skip, const std::string& path) {
  Read r = ReadRows(d, path, false);
  int64_t success = 0;
  for (const json::object& raw : r.kept) {
    json::object doc = raw;
    const json::value* given = doc.if_contains("id");
    // Only a row without any uid cell lacks an id here and gets a generated one.
    const std::string id = given && given->is_string() ? std::string(given->get_string()) : crypto::NewObjectID();
    doc["id"] = id;
    // A uid the rules refuse names no variable to overwrite: the row is reported.
    std::optional<std::string> holder;
    const bool refused = util::rules::HasSpecialCharacterUidSystemVar(id);
    if (!refused) holder = d.store->UIDHolder(c, project, "", id);
    // A free uid is created. A taken one updates its holder when not_skip is "true" and is
    // reported otherwise; a refused uid is reported whatever not_skip says.
    if (!refused && !holder) {
      d.variables->Create(c, project, caller, std::move(doc));
    } else if (holder && not_skip == "true") {
      d.variables->Update(c, project, caller, *holder, std::move(doc));
    } else {
      json::object failed = raw;
      failed["importStatus"] = refused ? "编号必须为汉字、字母、数字、特殊字符!@$-_冒号" : "系统变量编号已存在";
      r.fails.push_back(std::move(failed));
      ++r.failed;
      continue;
    }
    ++success;
  }
  // The count covers each kept row, refused ones included: 10 rows with one bad number and one
  // taken uid left alone log 9, while the result says 8 written and 2 failed.
  WriteImportLog(d, c, project, caller, r.kept.size());
  return Result("数据导入完成", success, r);
}

json::object UpdateExcel(const WorkbookDeps& d, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& path) {
  Read r = ReadRows(d, path, true);
  int64_t success = 0;
  for (const json::object& raw : r.kept) {
    json::object doc = raw;
    const json::value* uid = doc.if_contains("uid");
    // This is a row without a uid cell; a blank one has already thrown or ended the reading in
    // ReadRows.
    if (!uid || !uid->is_string()) {
      doc["reason"] = "uid字段(<nil>)不存在或不是字符串";
      r.fails.push_back(std::move(doc));
      ++r.failed;
      continue;
    }
    const std::string text(uid->get_string());
    std::optional<std::string> holder = d.store->UIDHolder(c, project, "", text);
    if (!holder) {
      doc["reason"] = "查询系统变量(" + text + ")结果为空";
      r.fails.push_back(std::move(doc));
      ++r.failed;
      continue;
    }
    // ReadRows set the id to the uid text, but the holder may be stored under another. For uid
    // "t1" held by "a9" the update goes to "a9", and the document must not bring "t1" as its id.
    doc.erase("id");
    d.variables->Update(c, project, caller, *holder, std::move(doc));
    ++success;
  }
  return Result("数据修改完成", success, r);
}

}  // namespace system_variable::logic
