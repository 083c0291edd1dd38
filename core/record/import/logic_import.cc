// One import run: the checks before reading, the private staging of the upload, the first
// sheet read and checked whole, the replacement of every record when asked, the decision
// of each row (created, updated by id or by matching fields, refused), the creations in
// batches, the import log, the answer, then the settings sheets. A run that ends once its
// rows are being stored logs what it stored before the failure, as a finished one does.
#include <boost/algorithm/string/join.hpp>

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "core/frame/errors.h"
#include "core/oplog/face/import_export_log.h"
#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/record/errors.h"
#include "core/record/import/grants.h"
#include "core/record/import/import_store.h"
#include "core/record/import/importer.h"
#include "core/record/import/settings_sheets.h"
#include "core/record/import/sheet.h"
#include "core/record/reads.h"
#include "core/record/write/logic.h"
#include "core/role/reads.h"
#include "core/user/reads.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/row.h"
#include "lib/entity/kinds.h"
#include "core/kit/model_doc.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/http/multipart.h"
#include "lib/log/logger.h"
#include "lib/util/html_escape.h"
#include "lib/xlsx/reader.h"
#include "lib/xlsx/staged.h"

namespace record::import::logic {

namespace {


bool IsCode(const errors::ResponseError& e, int64_t code) { return e.code() == code; }

// Throws the failure as the caller is answered: the run's own failures, refused rights and
// plain 400s as they are, anything else as a failed run.
[[noreturn]] void Answer(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const errors::ResponseError& e) {
    if (e.code() == codes::kImportFailed || e.status_code() == 401 || e.code() == 400) throw;
  } catch (...) {
  }
  FailRun(failure);
}

// One run over a staged workbook.
class Run {
 public:
  Run(const Deps& d, const ctx::Context& c, const ImportParam& in, json::object model)
      : d_(d),
        c_(c),
        in_(in),
        model_(std::move(model)),
        not_skip_(in.not_skip == "true"),
        replace_all_(in.replace_all == "true") {
    for (const auto& f : in.repeat_field) repeat_.insert(f);
  }

  json::object Go(xlsx::Workbook& workbook, const std::map<std::string, std::map<std::string, Column>>& settings) {
    const std::map<std::string, Column> columns = ColumnsOf(model_);
    // A sheet refused whole ends the run before any row is stored: no log entry.
    FirstSheet sheet = ReadFirstSheet(workbook, columns, kit::model_doc::HasFeature(model_, "device"), Lookup());
    sheet_ = &sheet;
    try {
      StoreRows(sheet);
    } catch (...) {
      // The caller whose connection dropped learns from the log what was stored.
      try {
        Answer(std::current_exception());
      } catch (const errors::ResponseError& e) {
        WriteLog(sheet.rows.size(), e.message());
        throw;
      }
    }
    WriteLog(sheet.rows.size());
    json::object answer{{"status", "数据导入完成"},
                        {"successCount", success_},
                        {"failCount", static_cast<int64_t>(failed_.size())},
                        {"failList", std::move(failed_)}};
    if (sheet.stopped_at != 0) answer["stoppedAtRow"] = sheet.stopped_at;
    try {
      QueueSettings(workbook, settings, in_, stored_);
    } catch (...) {
      FailRun(std::current_exception());
    }
    return answer;
  }

 private:
  // Every row decided and stored, and the created records granted to their departments.
  void StoreRows(const FirstSheet& sheet) {
    if (replace_all_) {
      // Against a model emptied of its records every row is new: the removal and the
      // creations are then one transaction, which a failure leaves undone.
      for (size_t p = 0; p < sheet.rows.size(); ++p) {
        if (sheet.rows[p].refusal.empty()) {
          queued_.push_back(p);
        } else {
          Refuse(sheet.rows[p].record, sheet.rows[p].refusal);
        }
      }
      ReplaceAll(sheet);
    } else {
      for (size_t p = 0; p < sheet.rows.size(); ++p) Decide(sheet, p);
      Create(sheet);
    }
    try {
      GrantDepartments(d_, c_, in_.project, model_, created_records_);
    } catch (...) {
      FailRun(std::current_exception());
    }
  }

  RelationLookup Lookup() const {
    return [this](const std::string& table, const std::string& name_field, const std::vector<std::string>& names) {
      if (table.empty() || name_field.empty()) return std::vector<std::string>{};
      json::array in;
      for (const auto& n : names) in.push_back(json::value(n));
      return store::MatchingIds(c_, in_.project, *d_.db, table,
                                json::object{{name_field, json::object{{"$in", std::move(in)}}}});
    };
  }

  void ReplaceAll(const FirstSheet& sheet) {
    std::vector<json::object> docs;
    std::vector<std::vector<std::string>> unset;
    docs.reserve(queued_.size());
    for (size_t p : queued_) {
      docs.push_back(NewRecord(sheet.rows[p].record));
      unset.push_back(sheet.rows[p].unset);
    }
    try {
      SaveMany(std::move(docs), std::move(unset), /*replace_all=*/true);
    } catch (...) {
      logger::Warnf("替换数据表 %s 全部记录失败, 原有记录保留", in_.table_id);
      FailRun(std::make_exception_ptr(
          errors::Wrap400ErrResponse(std::current_exception(), errors::codes::kWriteFailed, json::object{}, "")));
    }
  }

  // The first unique field (of those the row holds, outside the repeat fields) another
  // record holds, or "".
  std::string TakenUnique(const FirstSheet& sheet, const json::object& copy, const std::string& id) const {
    for (const auto& [field, title] : sheet.unique) {
      if (repeat_.contains(field)) continue;
      const json::value* v = copy.if_contains(field);
      if (v && Taken(field, *v, title, id)) return field;
    }
    return "";
  }

  bool Taken(const std::string& field, const json::value& v, const std::string& title, const std::string& id) const {
    try {
      d_.reads->CheckUniqueField(c_, in_.project, in_.table_id, id, field, v, title);
      return false;
    } catch (const errors::ResponseError& e) {
      if (IsCode(e, frame::codes::kUniqueValueTaken)) return true;
      throw;
    }
  }

  void Refuse(const json::object& raw, std::string reason) {
    json::object shown = raw;
    shown["importStatus"] = std::move(reason);
    failed_.push_back(std::move(shown));
  }

  // The record with the id updated with the row's values (never its "id"); false when the
  // caller may not edit it.
  bool UpdateOne(const std::string& id, json::object values, const std::string& request_type,
                 std::string* refusal) const {
    values.erase("id");
    write::logic::InputParam w;
    w.project = in_.project;
    w.remote_addr = in_.remote_addr;
    w.user_id = in_.user_id;
    w.request_type = request_type;
    w.table_id = in_.table_id;
    w.id = id;
    w.doc = std::move(values);
    try {
      d_.writes->Update(c_, w);
      return true;
    } catch (const errors::ResponseError& e) {
      if (e.code() != errors::ErrNoPerm.code()) throw;
      *refusal = e.message();
      return false;
    }
  }

  // Every record whose fields equal the filter updated with the row's values; the first
  // one logged. The id of the first, or none when the row was refused.
  std::optional<std::string> UpdateMatching(json::object filter, const json::object& copy, std::string* refusal) {
    std::optional<std::string> first;
    for (const std::string& id : store::MatchingIds(c_, in_.project, *d_.db, in_.table_id, std::move(filter))) {
      const bool logged = !first && in_.request_type != "service";
      if (!UpdateOne(id, copy, logged ? in_.request_type : "service", refusal)) return std::nullopt;
      if (!first) first = id;
    }
    if (!first) first = kit::model_doc::TextIn(copy, "id");
    return first;
  }

  void Stored(size_t position, std::string id) {
    stored_[position] = std::move(id);
    ++success_;
  }

  void Decide(const FirstSheet& sheet, size_t p) {
    const SheetRow& row = sheet.rows[p];
    if (!row.refusal.empty()) return Refuse(row.record, row.refusal);
    json::object copy = row.record;
    std::string id = kit::model_doc::TextIn(copy, "id");
    if (id.empty()) {
      id = crypto::NewObjectID();
      copy["id"] = id;
    }
    std::string id_refusal;
    try {
      d_.reads->CheckID(c_, in_.project, in_.table_id, id, "");
    } catch (const errors::ResponseError& e) {
      if (!IsCode(e, frame::codes::kIDTaken) && !IsCode(e, frame::codes::kBlankID)) throw;
      id_refusal = e.message();
    }
    std::string refusal;
    if (!id_refusal.empty()) {
      if (not_skip_ && (repeat_.empty() || repeat_.contains("id"))) {
        if (std::string taken = TakenUnique(sheet, copy, id); !taken.empty()) {
          return Refuse(row.record, "唯一字段[" + taken + "]值已存在");
        }
        if (!UpdateOne(id, copy, "service", &refusal)) return Refuse(row.record, refusal);
        return Stored(p, id);
      }
      return Refuse(row.record, format::Sprintf("第%d行记录编号(%s)错误:%s", static_cast<int64_t>(row.number), id,
                                                id_refusal));
    }
    if (!repeat_.empty()) {
      std::vector<std::string> matched;
      json::object filter;
      for (const std::string& field : repeat_) {
        const json::value* v = copy.if_contains(field);
        if (field == "id" || !v) continue;
        std::string title = field;
        for (const auto& [f, t] : sheet.unique) {
          if (f == field) title = t;
        }
        if (!Taken(field, *v, title, id)) continue;
        if (!not_skip_) return Refuse(row.record, "唯一字段[" + field + "]值已存在");
        matched.push_back(field);
        filter[field] = *v;
      }
      if (!matched.empty()) {
        if (matched.size() != repeat_.size()) {
          return Refuse(row.record, "唯一字段[" + boost::algorithm::join(matched, ",") + "]值已存在");
        }
        std::optional<std::string> updated = UpdateMatching(std::move(filter), copy, &refusal);
        if (!updated) return Refuse(row.record, refusal);
        return Stored(p, *updated);
      }
      if (std::string taken = TakenUnique(sheet, copy, id); !taken.empty()) {
        return Refuse(row.record, "唯一字段[" + taken + "]值已存在");
      }
      queued_.push_back(p);
      return;
    }
    for (const auto& [field, title] : sheet.unique) {
      const json::value* v = copy.if_contains(field);
      if (!v || !Taken(field, *v, title, id)) continue;
      if (!not_skip_) return Refuse(row.record, "唯一字段[" + field + "]值已存在");
      std::optional<std::string> updated = UpdateMatching(json::object{{field, *v}}, copy, &refusal);
      if (!updated) return Refuse(row.record, refusal);
      return Stored(p, *updated);
    }
    queued_.push_back(p);
  }

  // The queued rows in batches of one transaction each; a batch that fails is created row
  // by row, so that the rows before the failing one stay and the run ends at it.
  void Create(const FirstSheet& sheet) {
    for (size_t start = 0; start < queued_.size(); start += d_.create_batch) {
      const size_t end = std::min(queued_.size(), start + d_.create_batch);
      std::vector<json::object> docs;
      std::vector<std::vector<std::string>> unset;
      for (size_t k = start; k < end; ++k) {
        docs.push_back(NewRecord(sheet.rows[queued_[k]].record));
        unset.push_back(sheet.rows[queued_[k]].unset);
      }
      try {
        SaveMany(docs, unset);
      } catch (...) {
        for (size_t k = start; k < end; ++k) {
          try {
            SaveMany({docs[k - start]}, {unset[k - start]});
          } catch (...) {
            FailRun(std::make_exception_ptr(errors::Wrap400ErrResponse(
                        std::current_exception(), errors::codes::kWriteFailed,
                        json::object{{"index", static_cast<int64_t>(sheet.rows[queued_[k]].number)}}, "")),
                    CellRef(0, sheet.rows[queued_[k]].number));
          }
        }
      }
    }
  }

  json::object NewRecord(const json::object& read) const {
    json::object doc = read;
    if (kit::model_doc::TextIn(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
    return doc;
  }

  void SaveMany(std::vector<json::object> docs, std::vector<std::vector<std::string>> unset,
                bool replace_all = false) {
    write::logic::InputParam w;
    w.replace_all = replace_all;
    w.null_fields = std::move(unset);
    w.project = in_.project;
    w.remote_addr = in_.remote_addr;
    w.user_id = in_.user_id;
    w.request_type = in_.request_type;
    w.table_id = in_.table_id;
    w.docs = std::move(docs);
    const json::value answer = d_.writes->SaveMany(c_, w);
    const json::value* ids = answer.is_object() ? answer.get_object().if_contains("InsertedIDs") : nullptr;
    if (!ids || !ids->is_array()) throw errors::New400Response(codes::kAddRefused, "%s", "无新增记录权限");
    for (const json::value& id : ids->get_array()) {
      const size_t k = created_++;
      Stored(queued_[k], std::string(id.get_string()));
      created_records_.emplace_back(std::string(id.get_string()), sheet_->rows[queued_[k]].record);
    }
  }

  // `failure`: the message of the failure that ended the run, empty when it finished.
  void WriteLog(size_t rows, const std::string& failure = {}) const {
    oplog::logic::ImportExportLog log;
    log.remote_addr = in_.remote_addr;
    log.user_id = in_.user_id;
    log.user_name = user::store::NameOrEmpty(d_.users.get(), c_, in_.project, in_.user_id);
    log.message = log.type = "表记录导入";
    log.port_type = "导入";
    log.kind = "表记录";
    log.object_name = in_.table_id;
    log.count = static_cast<int64_t>(rows);
    log.table_name = in_.table_id;
    log.outcome = format::Sprintf("成功%d条, 失败%d条", success_, static_cast<int64_t>(failed_.size()));
    // The entry's text is HTML, and the message may quote the workbook's cells.
    if (!failure.empty()) log.outcome += ", " + util::html::Escape(failure);
    oplog::logic::WriteImportExportLog(d_.log.get(), c_, in_.project, log);
  }

  const Deps& d_;
  const ctx::Context& c_;
  const ImportParam& in_;
  json::object model_;
  const bool not_skip_;
  const bool replace_all_;
  std::set<std::string> repeat_;
  json::array failed_;
  int64_t success_ = 0;
  std::vector<size_t> queued_;
  size_t created_ = 0;
  std::map<size_t, std::string> stored_;  // row position -> stored id
  const FirstSheet* sheet_ = nullptr;
  std::vector<std::pair<std::string, json::object>> created_records_;  // id, record as read
};

}  // namespace

TableDataImporter::TableDataImporter(Deps deps) : deps_(std::move(deps)) {}

json::object TableDataImporter::ImportExcel(const ctx::Context& c, const ImportParam& in) const {
  deps_.reads->CheckCollection(c, in.project, in.table_id);
  db::QueryOption q;
  q.filter = json::object{{"id", in.table_id}};
  q.project = json::object{{"schema", 1}, {"function", 1}, {"permission", 1}, {"creator", 1}};
  std::vector<entity::Row> rows;
  deps_.models->Query(c, in.project, q, &rows);
  if (rows.empty()) deps_.reads->CheckCollection(c, in.project, in.table_id);
  json::object model = entity::TableSchema().FromEntity(rows.front());
  // The caller's rights before a byte of the upload is read.
  deps_.permissions->CheckAdd(c, in.project, in.user_id, model);
  if (in.replace_all == "true" && in.user_id != deps_.root_user &&
      !deps_.admins->IsAdmin(c, in.project, in.user_id)) {
    throw errors::ErrNoPerm;
  }
  std::map<std::string, std::map<std::string, Column>> settings;
  try {
    settings = SettingsColumnsOf(in.columns);
  } catch (const std::invalid_argument& e) {
    throw errors::NewResponse(400, 400, nullptr, "%s", e.what());
  }
  if (!in.file) throw errors::NewResponse(400, 400, nullptr, "%s", "http: no such file");
  if (in.file->size() > deps_.limits.upload_bytes) {
    throw errors::NewResponse(400, 400, nullptr, "工作簿超过上传上限 %d 字节",
                              static_cast<int64_t>(deps_.limits.upload_bytes));
  }
  const std::string folder = deps_.staging_folder.empty()
                                 ? (std::filesystem::temp_directory_path() / "core-import").string()
                                 : deps_.staging_folder;
  std::optional<xlsx::Staged> staged;
  try {
    staged.emplace(folder, in.file->ReadAll());
  } catch (const std::runtime_error& e) {
    throw errors::NewResponse(400, 400, nullptr, "%s", e.what());
  }
  xlsx::Result<xlsx::Workbook> workbook = xlsx::Workbook::OpenFile(staged->path(), deps_.limits);
  if (!workbook.ok()) throw errors::NewResponse(400, 400, nullptr, "%s", workbook.failure().Text());
  Run run(deps_, c, in, std::move(model));
  try {
    return run.Go(workbook.value(), settings);
  } catch (...) {
    Answer(std::current_exception());
  }
}

}  // namespace record::import::logic
