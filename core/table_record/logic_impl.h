// The per-asset record logic behind the face of logic.h.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "core/table_record/logic.h"
#include "core/table_record/store/store.h"
#include "lib/xlsx/reader.h"

namespace background {
class Executor;
}
namespace redisdb {
class Client;
}
namespace cache {
class ChangeNotices;
class RecordCache;
class TableCache;
class SettingsCache;
}
namespace oplog::logic {
class Writer;
}
namespace user::store {
class Reads;
}
namespace model::store {
class Reads;
}
namespace mq {
class MQ;
}
namespace permission::logic {
class TableData;
}
namespace role::store {
class AdminCheck;
}

namespace table_record::logic {

class GlobalRules;

struct Deps {
  std::shared_ptr<const store::TableRecord> store;
  std::shared_ptr<model::store::Reads> models;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const role::store::AdminCheck> admins;  // the role store's administrator check
  std::shared_ptr<const Search> search;  // the existing-record lookup of Create
  std::shared_ptr<cache::RecordCache> record_cache;  // may be null: nothing to forget
  std::shared_ptr<cache::TableCache> model_cache;    // the cached model definitions; may be null
  std::shared_ptr<redisdb::Client> redis;            // carries the model's change notice; may be null
  std::shared_ptr<cache::ChangeNotices> notices;     // may be null: announced only
  std::shared_ptr<mq::MQ> mq;                        // may be null: no schedule notice
  std::string root_user;                             // `UserName` of the "Root" settings block
  std::shared_ptr<cache::SettingsCache> settings_cache;   // may be null: no warning kind is found
  std::shared_ptr<const oplog::logic::Writer> log;        // may be null: no import log
  std::shared_ptr<const user::store::Reads> users;        // may be null: the log names no user
  xlsx::Limits workbook_limits;
  std::shared_ptr<background::Executor> background;  // runs the name copies; null: on the caller's thread
  std::shared_ptr<const GlobalRules> rules;          // merged into reads; null: none
};

// One lock per model and asset (striped): the lookup of a pair's record and the write
// that follows run alone within the process, so two creates of one pair make one record.
class PairLocks {
 public:
  std::mutex& Of(const std::string& project, const std::string& model_id, const std::string& asset_id) const;

 private:
  mutable std::array<std::mutex, 64> locks_;
};

class TableRecord : public TableRecords {
 public:
  explicit TableRecord(Deps deps) : deps_(std::move(deps)) {}

  json::object Create(const ctx::Context& c, const Caller& who, json::object& doc) const override;
  void Update(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const override;
  void Replace(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc) const override;
  json::object Get(const ctx::Context& c, const Caller& who, bool archive, const std::string& id) const override;
  void Delete(const ctx::Context& c, const Caller& who, const std::string& id) const override;
  json::object UpdatePropExcel(const ctx::Context& c, const Caller& who, const WorkbookInput& in) const override;
  void SyncRecordNames(const ctx::Context& c, const std::string& project) const override;

 private:
  enum class WriteKind { kUpdate, kReplace };
  // `checked`: the caller has checked the rights and passes the model it read (a model of
  // another id than the document names is read again).
  void Write(const ctx::Context& c, const Caller& who, const std::string& id, json::object& doc, WriteKind how,
             bool checked, const json::object* known_model = nullptr) const;
  // The model document of an id; {} when there is none.
  json::object Model(const ctx::Context& c, const std::string& project, const std::string& id) const;
  bool IsRootOrAdmin(const ctx::Context& c, const Caller& who) const;
  // Whether the caller may view (or edit) the asset of the model.
  bool MayReach(const ctx::Context& c, const Caller& who, const json::object& model, const std::string& asset_id,
                bool edit) const;
  void CheckEdit(const ctx::Context& c, const Caller& who, const json::object& model, const std::string& asset_id) const;
  void Forget(const ctx::Context& c, const std::string& project, const std::string& model_id,
              const std::string& asset_id) const;
  // The schedule notice when the computed points' start times change.
  void NoticeSchedule(const ctx::Context& c, const Caller& who, const json::object& model, const json::object& old_doc,
                      const json::object& doc) const;

  // Brings the display properties of a device model in line with the data points the
  // document shows: its create form without an old document, else its update form.
  void SyncDisplayProperties(const ctx::Context& c, const Caller& who, const std::string& model_id,
                             const json::object& doc, const json::object* old_doc) const;

  // The import log of one sheet: who set how many entries of which asset's property.
  void WriteImportLog(const ctx::Context& c, const Caller& who, const std::string& kind, const std::string& asset_name,
                      size_t count, const std::string& model_id, const std::string& asset_id) const;

  // The name copies of one project's device models; failures end it and are logged.
  void CopyNames(const std::string& project, const std::vector<json::object>& models) const;

  Deps deps_;
  PairLocks locks_;
  PairLocks model_locks_;  // taken inside a pair's lock, never around one
  mutable std::mutex syncing_mu_;
  mutable std::set<std::string> syncing_;  // projects whose name copy runs
};

// "tableInfo" and "tableData" reduced to their ids (an object by its "id", null to "");
// table_record::codes::kModelInfoUnreduced and table_record::codes::kAssetInfoUnreduced when they
// cannot be.
void ReduceReferences(json::object& doc);
// A stored record as it is shown: feature texts decoded, the zero times left out.
void Decode(json::object& doc);
// The text of a member, empty when it is no text.
std::string TextOf(const json::object& doc, std::string_view key);

}  // namespace table_record::logic
