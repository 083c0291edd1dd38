// The record write logic behind the face of logic.h, and the steps its flows share.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/write/logic.h"
#include "core/record/write/store.h"
#include "lib/entity/row.h"
#include "lib/util/time_value.h"

namespace background {
class Executor;
}
namespace cache {
class RecordCache;
}
namespace flow::logic {
class Triggers;
}
namespace model::store {
class Reads;
}
namespace mq {
class MQ;
}
namespace oplog::logic {
class Writer;
}
namespace platform::ops {
class Operations;
}
namespace record::store {
class Reads;
}
namespace permission::logic {
class TableData;
}
namespace user::store {
class Reads;
}

namespace record::write::logic {

// Collaborators; those marked "may be null" leave their step out.
struct Deps {
  std::shared_ptr<store::TableData> store;
  std::shared_ptr<const record::store::Reads> reads;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const user::store::Reads> users;  // may be null: no login context rebuilt
  std::shared_ptr<const oplog::logic::Writer> log;      // may be null: no operation log
  std::shared_ptr<mq::MQ> mq;                           // may be null: no broker messages
  std::shared_ptr<cache::RecordCache> record_cache;     // may be null: nothing to forget
  std::shared_ptr<const flow::logic::Triggers> flows;   // may be null: no flows
  std::shared_ptr<background::Executor> background;     // runs the flow starts
  // The data service's proxy of data-source models; may be null: such models are refused.
  std::shared_ptr<platform::ops::Operations> platform;
  std::string root_user;  // `UserName` of the "Root" settings block
  util::timex::Clock clock = util::timex::SystemNow;
};

// A change log of one record write.
struct ChangeLog {
  std::string message;  // also the log type
  std::string action;   // "add" or "edit"
  const json::object* data = nullptr;
  const json::object* old_data = nullptr;
};

class TableData : public Records {
 public:
  explicit TableData(Deps deps);

  json::value Create(const ctx::Context& c, InputParam& in) const override;
  void Update(const ctx::Context& c, InputParam& in) const override;
  json::object CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          json::object doc) const override;
  void UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                  const json::object& doc) const override;

  // --- the steps (one file each) ---
  // The model document with the projected keys ("id" and "title" always); none when the
  // project has no such model.
  std::optional<json::object> Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                    const std::vector<std::string>& projection) const;
  // The typed row of the model's record table from the document, normalised in place.
  store::TypedRow GetExtStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // The per-asset row of the model from the map.
  store::TypedRow GetAssetStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // The values brought into their fields' forms, then the unique fields checked.
  void checkTablePropertyDefault(const ctx::Context& c, const std::string& project, const json::object& model,
                                 json::object& doc, const std::string& id) const;
  // The serial-number fields filled from their rules.
  void checkTablePropertyDefaultSerialNumber(const json::object& model, json::object& doc, int64_t count_before,
                                             const json::object& latest) const;
  // The operation log with its "logHandle" message, then the "tabledata" message of the
  // record whether or not the entry was stored.
  void writeExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log) const;
  // The metric-store fields of the record as the "data" message; empty when it has none.
  std::string TableFieldData(const json::object& model, const std::string& id, const json::object& doc) const;
  void Publish(const ctx::Context& c, std::vector<std::string> topic, const std::string& body) const;
  // Starts the two record flows of a write on the background pool.
  void StartFlows(const InputParam& in, const std::string& id, const json::object& model, const json::object& data,
                  const json::object& old, const std::string& first_event, std::string operation) const;
  void ForgetCached(const ctx::Context& c, const InputParam& in, const std::string& id) const;
  bool IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The department links of a new record, and of a new department (logic_departments.cc).
  void DepartmentLinksOnCreate(const ctx::Context& c, const InputParam& in, const std::string& id,
                               const json::object& model, const json::object& doc) const;
  void NewDepartment(const ctx::Context& c, const InputParam& in, const std::string& dept_id,
                     const json::object& doc) const;
  // The department links of a changed record, and of a changed department.
  void DepartmentLinksOnUpdate(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& doc, const json::object& old) const;
  void DepartmentUpdate(const ctx::Context& c, const InputParam& in, const json::object& doc,
                        const json::object& old) const;
  // Adds the department to (or takes it from) the department field of the model's records
  // under the filter that relate to the department's model, in one transaction.
  void ApplyDepartment(const ctx::Context& c, const InputParam& in, const std::string& model_id, json::object filter,
                       const std::string& dept_id, bool add) const;
  void RebuildLoginContext(const ctx::Context& c, const InputParam& in) const;
  // Refuses with ErrNoPerm a record outside the caller's edit scope.
  void CheckEditScope(const ctx::Context& c, const InputParam& in, const json::object& model) const;
  bool RecordChanged(const json::object& model, const json::object& doc, const json::object& old) const;
  // The column descriptions of the model's properties, by their "key" or name.
  static std::map<std::string, json::object> getTableSchemaColsNameMap(const json::object& model);
  // The storage-only forms write a model's record table or its archive copy only.
  void CheckStorageTable(const ctx::Context& c, const std::string& project, const std::string& table) const;

  const Deps& deps() const { return deps_; }

 private:
  Deps deps_;
};

// --- the parent links of a record (logic_parents.cc) ---
// Parent field -> parent model id: the "array" and "object" properties whose "relate"
// holds a non-empty text "id".
std::map<std::string, std::string> GetParentRecordFieldMap(const json::object& model);
struct ParentLinks {
  std::vector<entity::Row> links;
  bool has_change = false;  // a parent field was present as text
};
// One link per parent record: a text id, or each non-empty text of a JSON list text.
ParentLinks GetParentRecord(const std::string& id, const json::object& doc, const json::object& model);

// The point times of a device record's own computed points; true when one had a time.
bool RecordPointTimes(json::object& doc);

// The model's features.
bool HasFeature(const json::object& model, std::string_view feature);
// The first of "device" and "dataAuth" the feature list holds, or "".
std::string ModelKind(const json::object& model);
// The text under the key, or "".
std::string TextIn(const json::object& o, std::string_view key);
// The properties of the model's schema, or null.
const json::object* Properties(const json::object& model);

}  // namespace record::write::logic
