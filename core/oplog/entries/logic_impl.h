// The log's logic object behind `oplog::logic::Entries`, for the log's module and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/oplog/logic.h"

namespace model::store {
class Reads;
}
namespace oplog::store {
class LogQuery;
}
namespace role::logic {
class Role;
}
namespace permission::logic {
class TableData;
struct FilterTableAndData;
}

namespace oplog::logic {

class AuditLog;

// One condition per record filter: the whole model, or the listed records of it.
json::array RecordAlternatives(const std::vector<permission::logic::FilterTableAndData>& filters);

struct EntriesDeps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const Log> log;
  std::shared_ptr<const role::logic::Role> roles;                   // the administrator check
  std::shared_ptr<const permission::logic::TableData> permissions;  // data filters and login context
  std::string root_user;                                            // `UserName` of the Root settings
  std::shared_ptr<const store::LogQuery> query;                     // the list reads
  std::shared_ptr<const model::store::Reads> models;                // the department-type models
  // The table the reads and the visibility check look at: the log, or its archive copy
  // "log_archive" (whose entries `log` must then read).
  std::string table = "log";
  // Whether a restricted reader without record filters sees nothing at all, not even his
  // own entries: so the archive keeps its readers.
  bool record_filters_required = false;
  // The export: the PDF's font file, the most entries of one file, where its file is
  // written, and where its own entry goes (null: stored here as Create stores it).
  std::string font_file = "configs/microsoft.ttf";
  int64_t export_cap = 100000;
  std::string temp_dir;  // empty: the system's
  std::shared_ptr<const AuditLog> audit;
};

// A file of the service's own in the temporary folder (or `dir`), readable by it alone,
// removed with its holder.
class StagedFile {
 public:
  StagedFile(const std::string& dir, const char* suffix);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& path() const { return path_; }
  // The file's bytes in one buffer of its size.
  std::string Content() const;

 private:
  std::string path_;
};

// An exported file: its name for the download and the staged file that holds it, removed
// once the last holder (the answer sending it) lets it go.
struct ExportFile {
  std::string name;
  std::shared_ptr<const StagedFile> file;
};

class LogEntries : public Entries {
 public:
  explicit LogEntries(EntriesDeps deps);

  void Create(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
              const std::string& user_id, json::object& doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               json::object doc) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;

  LogList Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                db::QueryOption* option) const override;
  LogList QueryV2(const ctx::Context& c, const std::string& project, const std::string& user_id,
                  db::QueryOption* option) const override;

  // The entries the option selects and the user may see as a workbook ("excel") or an
  // A4 PDF (any other word), read in pages in the caller's order and then by id, at most
  // the export cap of them (a larger selection is 400 before anything is written). The
  // export's own entry records its outcome either way.
  ExportFile Export(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                    const std::string& user_id, const std::string& type, db::QueryOption option) const;

  bool IsRoot(const std::string& user_id) const { return !deps_.root_user.empty() && user_id == deps_.root_user; }
  // The root user or an administrator of the project.
  bool ReadsEverything(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  // Whether an ordinary user may read the entry: through a data filter of the user, a
  // table permission the entry needs, or as his own entry about no record.
  bool Visible(const ctx::Context& c, const std::string& project, const std::string& user_id,
               const std::string& id) const;
  // The stages both list reads share; false when a department names no records, so that
  // nothing is to be read.
  bool Narrow(const ctx::Context& c, const std::string& project, const std::string& user_id,
              db::QueryOption& option, bool latest_per_value) const;
  // The conditions a restricted reader's entries meet: his record filters, the models he
  // may view, or his own entries about no record. None when he may see nothing.
  std::optional<json::array> ReaderAlternatives(const ctx::Context& c, const std::string& project,
                                 const std::string& user_id) const;
  // The stored entry with its records; 400/frame::codes::kNoRow "数据为空" when there is none.
  json::object Stored(const ctx::Context& c, const std::string& project, const std::string& id) const;

  EntriesDeps deps_;
};

}  // namespace oplog::logic
