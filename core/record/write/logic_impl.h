// The record write logic behind the face of logic.h, and the steps its flows share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record/write/logic.h"
#include "core/record/write/store.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/row.h"
#include "lib/util/time_value.h"
#include "lib/util/time_words.h"

namespace background {
class Executor;
}
namespace cache {
class RecordCache;
}
namespace flow::logic {
class Triggers;
}
namespace media_library::logic {
class MediaLibrary;
}
namespace model::store {
class Reads;
}
namespace mq {
class MQ;
}
namespace record::query::logic {
class Records;
}
namespace oplog::logic {
class EntryBatch;
class TransactedEntry;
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
namespace user::face {
class ActingUsers;
}

namespace record::write::logic {

// Collaborators; those marked "may be null" leave their step out.
struct Deps {
  std::shared_ptr<store::TableData> store;
  std::shared_ptr<const record::store::Reads> reads;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const user::store::Reads> users;  // may be null: no login context rebuilt
  // The acting user's administrator flag; may be null: read from the store on every write.
  std::shared_ptr<const user::face::ActingUsers> acting;
  // Announces the user-department links a department record's write changed.
  cache::ChangeAnnouncer changes;
  std::shared_ptr<const oplog::logic::Writer> log;      // may be null: no operation log
  std::shared_ptr<mq::MQ> mq;                           // may be null: no broker messages
  std::shared_ptr<cache::RecordCache> record_cache;     // may be null: nothing to forget
  // The process cache of the models (and the log settings) that change notices keep true;
  // may be null: each write reads them.
  std::shared_ptr<cache::ChangeNotices> notices;
  std::shared_ptr<const flow::logic::Triggers> flows;   // may be null: no flows
  std::shared_ptr<background::Executor> background;     // runs the flow starts
  // The data service's proxy of data-source models; may be null: such models are refused.
  std::shared_ptr<platform::ops::Operations> platform;
  // The media library that removes a deleted record's attachment files; may be null: the
  // files stay and each path is logged.
  std::shared_ptr<const media_library::logic::MediaLibrary> media;
  // The record reads as the front end gets them (relations, labels, focus, decoded
  // settings), which a delete's notices, log and flows carry; may be null: they carry the
  // record as stored.
  std::shared_ptr<const record::query::logic::Records> shown;
  std::string root_user;  // `UserName` of the "Root" settings block
  // `WriteTimeout` of the "Flow" settings: the seconds a delete's storage steps may take
  // once it has begun; unset or not positive means 60.
  int64_t write_timeout = 0;
  util::timex::Clock clock = util::timex::SystemNow;
};

// The write of a project's model records, for the steps that need no more of it.
InputParam ModelScope(const std::string& project, const std::string& table, const std::string& user_id = {});

// A change log of one record write.
struct ChangeLog {
  std::string message;  // also the log type
  std::string action;   // "add" or "edit"
  const json::object* data = nullptr;
  const json::object* old_data = nullptr;
};

// The log entry of one record write, made before the write so that it rides the write's
// own transaction through `step` (WriteInput::joined); no entry when nothing logs.
struct JoinedLog {
  JoinedLog();
  JoinedLog(JoinedLog&&) noexcept;
  ~JoinedLog();
  // The entry's own copy of the write's context: its announce may follow the answer.
  std::shared_ptr<const ctx::Context> context;
  std::unique_ptr<oplog::logic::TransactedEntry> entry;
  std::function<void(db::SimpleClient&)> step;
  // The step for the write's transaction: null when the entry stores nothing there, so that
  // a write that needs no transaction of its own runs without one.
  const std::function<void(db::SimpleClient&)>* joined() const;
};

// The turns of the records' writes in this process. Each committed write of a record takes
// the next turn of that record; what it hands for its turn is sent once every earlier turn
// of the record was handed and sent, so that a later write's messages never overtake an
// earlier one's, whichever answer is written first.
class RecordTurns {
 public:
  using Sends = std::vector<std::function<void()>>;
  uint64_t Take(const std::string& record);
  // Keeps the record's later writers in this process waiting until the holder's turn is
  // taken (one of a few locks, shared by the records that hash alike).
  std::unique_lock<std::mutex> Hold(const std::string& record);
  // Hold for many records at once: each of their locks taken once, in one order.
  std::vector<std::unique_lock<std::mutex>> HoldAll(const std::vector<std::string>& records);
  // Sends in order on the calling thread, with those of later turns already handed. Each
  // turn taken must be handed once, with nothing to send where there is nothing.
  void Hand(const std::string& record, uint64_t turn, Sends sends);

 private:
  struct Turns {
    uint64_t taken = 0;
    uint64_t next = 1;
    std::map<uint64_t, Sends> waiting;
    bool sending = false;  // a thread sends this record's turns
  };
  std::mutex mu_;
  std::unordered_map<std::string, Turns> records_;
  std::array<std::mutex, 64> holds_;
};

// What a committed write of one record sends that its caller does not wait for: the
// "logHandle", "tabledata" and "data" messages, the custom change message and the record
// flows. Made before the write, whose store takes the record's turn through ordered()
// where the engine orders the record's writes (a write that ran no store takes it at its
// end); the sends given through context() are held in their order and handed to the
// request's after-answer hook when it ends, for the record's turn. A write that fails
// after its commit still sends what it held.
class AfterCommit {
 public:
  AfterCommit(std::shared_ptr<RecordTurns> turns, const ctx::Context& c, std::string record);
  ~AfterCommit();
  AfterCommit(const AfterCommit&) = delete;
  AfterCommit& operator=(const AfterCommit&) = delete;

  // The request's context, for the steps whose sends are to be held.
  const ctx::Context& context() const { return holding_; }
  void Hold(std::function<void(const ctx::Context&)> send);
  // Takes the record's next turn, handing back empty the one taken before (a transaction
  // run again).
  void TakeTurn();
  // TakeTurn, and the hold of the record's later writers, as the store's `ordered` turn.
  const store::OrderedTurn* ordered() const { return &turn_step_; }

 private:
  std::shared_ptr<RecordTurns> turns_;
  const ctx::Context request_;
  const ctx::Context holding_;
  const std::string record_;
  uint64_t turn_ = 0;  // none taken yet
  const store::OrderedTurn turn_step_;
  RecordTurns::Sends sends_;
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
  void Replace(const ctx::Context& c, InputParam& in) const override;
  void Delete(const ctx::Context& c, const InputParam& in) const override;
  json::value SaveMany(const ctx::Context& c, InputParam& in) const override;
  int64_t UpdateMany(const ctx::Context& c, InputParam& in) const override;
  int64_t DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                     const std::string& user_id, db::QueryOption option) const override;
  void Drop(const ctx::Context& c, const std::string& project, const std::string& table) const override;
  json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& user_id) const override;
  void Change(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
              const std::string& user_id, const json::object& doc) const override;
  void ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                   const std::string& id, const json::object& doc) const override;
  void DeleteByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::string& id) const override;
  int64_t DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                         db::QueryOption option) const override;
  json::object SaveManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                            std::vector<json::object> docs) const override;
  int64_t UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                         const std::vector<json::object>& docs) const override;

  // --- the steps (one file each) ---
  // The model document with the projected keys ("id" and "title" always); none when the
  // project has no such model.
  std::optional<json::object> Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                    const std::vector<std::string>& projection) const;
  // As Model, a model that is not there answered by the collection check
  // (frame::codes::kBlankModelID for a blank id, frame::codes::kNoSuchModel for no such model): one
  // read where a check and a read were two. None only when the model went between the two.
  std::optional<json::object> CheckedModel(const ctx::Context& c, const std::string& project, const std::string& id,
                                           const std::vector<std::string>& projection) const;
  // For a model whose records a data source keeps and that names an interface for the
  // operation ("create", "update", "replace", "delete"): the data service's answer to the
  // data (record::codes::kDataServiceFailed when the call fails); none for any other model.
  std::optional<std::string> ByDataSource(const ctx::Context& c, const std::string& project,
                                          const json::object& model, std::string_view operation,
                                          const json::object& data) const;
  // The data points of a device model as stored, checked before one of its records is
  // written: its feature settings as the function schema takes them, its device and
  // computed points by the data-point rules; a failure answers 400 keyed by the model id.
  void CheckIDAndName(const ctx::Context& c, const std::string& project, const json::object& model,
                      const std::string& id, const std::string& name) const;
  void ModelPointCheck(const ctx::Context& c, const std::string& project, const json::object& model) const;
  // The typed row of the model's record table from the document, normalised in place.
  store::TypedRow GetExtStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // The per-asset row of the model from the map.
  store::TypedRow GetAssetStruct(const std::string& project, const json::object& model, json::object& doc) const;
  // A new record's per-asset row: a fresh id, the record's creator, model and id, the
  // "_settings" values, a device's name.
  store::TypedRow AssetRow(const InputParam& in, const json::object& model, const std::string& id,
                           bool is_device) const;
  // Create from its serial numbers on: drawn, the record built and written with them taken
  // on its transaction (store::SerialRaced when another writer took one first).
  json::value CreateNumbered(const ctx::Context& c, InputParam& in, const json::object& model, const std::string& id,
                             bool is_device) const;
  // The values brought into their fields' forms, then (unique_check) the unique fields
  // checked against the other records.
  void checkTablePropertyDefault(const ctx::Context& c, const std::string& project, const json::object& model,
                                 json::object& doc, const std::string& id, bool unique_check = true) const;
  // The serial-number fields filled from their rules; count_before and latest count only
  // for the linear numbers (NumbersByCount), whose index is taken from the table's counter
  // of the field and the number's prefix, never below what they give.
  // With `claims`, a linear index is only drawn (PeekSerial) and its claim added, for the
  // caller's write to take on its transaction.
  void checkTablePropertyDefaultSerialNumber(const ctx::Context& c, const std::string& project,
                                             const std::string& table, const json::object& model, json::object& doc,
                                             int64_t count_before, const json::object& latest,
                                             std::vector<store::SerialClaim>* claims = nullptr) const;
  // The entry of a batch's record, joining the batch's log entries (`batch`, of in.project;
  // null without a log); its "tabledata" message is PublishChange's, once it is announced.
  void WriteBatchedLog(const InputParam& in, const std::string& id, const ChangeLog& log,
                       oplog::logic::EntryBatch* batch) const;
  // The "tabledata" message of the record, sent whether or not its entry was stored: a full
  // log hides no record change.
  void PublishChange(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log) const;
  // The operation-log entry of a record write to join the write's transaction, under its own copy of the
  // context `c`. The delete's entry carries the deleted record and sends no "tabledata":
  // its FinishLog is all of its log.
  JoinedLog JoinExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log) const;
  JoinedLog JoinExtDeleteLog(const ctx::Context& c, const InputParam& in, const json::object& record) const;
  // The operation log with its "logHandle" message, once the write with its joined entry
  // committed (the entry stored when it could not ride the transaction, and announced),
  // then the "tabledata" message.
  void writeExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log,
                   JoinedLog& joined) const;
  // The metric-store fields of the record as the "data" message; empty when it has none.
  std::string TableFieldData(const json::object& model, const std::string& id, const json::object& doc) const;
  void Publish(const ctx::Context& c, std::vector<std::string> topic, const std::string& body) const;
  // What follows the write of record `id` is held under the returned context(); the
  // write's store takes its turn (WriteInput::ordered).
  AfterCommit Committed(const ctx::Context& c, const InputParam& in, const std::string& id) const;
  // As Committed, for each record of a batch's commit.
  std::vector<std::unique_ptr<AfterCommit>> CommittedEach(const ctx::Context& c, const InputParam& in,
                                                          const std::vector<std::string>& ids) const;
  // Runs the send now, or holds it where `c` is an AfterCommit's context.
  void Send(const ctx::Context& c, std::function<void(const ctx::Context&)> send) const;
  // A joined entry's Finish: its store (where it could not ride the transaction) at once,
  // so that the answer follows the row; its announcement as a send.
  void FinishLog(const ctx::Context& c, JoinedLog& joined) const;
  // Starts the two record flows of a write on the background pool.
  void StartFlows(const ctx::Context& c, const InputParam& in, const std::string& id, const json::object& model, const json::object& data,
                  const json::object& old, const std::string& first_event, std::string operation) const;
  void ForgetCached(const ctx::Context& c, const InputParam& in, const std::string& id) const;
  // As ForgetCached for each of the ids, in one round trip.
  void ForgetCached(const ctx::Context& c, const InputParam& in, const std::vector<std::string>& ids) const;
  // Runs the task on the background pool (a failure to queue it is logged).
  void Background(const ctx::Context& c, std::string what, std::function<void()> task) const;
  bool IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The department links of a new record, and of a new department (logic_departments.cc).
  void DepartmentLinksOnCreate(const ctx::Context& c, const InputParam& in, const std::string& id,
                               const json::object& model, const json::object& doc) const;
  void NewDepartment(const ctx::Context& c, const InputParam& in, const std::string& dept_id,
                     const json::object& doc) const;
  // The department links of a changed record, and of a changed department.
  // With `whole` (a replace) a department field or setting the document leaves out
  // counts as emptied.
  void DepartmentLinksOnUpdate(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& doc, const json::object& old, bool whole = false) const;
  void DepartmentUpdate(const ctx::Context& c, const InputParam& in, const json::object& doc,
                        const json::object& old, bool replace = false) const;
  // Adds the department to (or takes it from) the department field of the model's records
  // under the filter that relate to the department's model, in one transaction.
  void ApplyDepartment(const ctx::Context& c, const InputParam& in, const std::string& model_id, json::object filter,
                       const std::string& dept_id, bool add) const;
  void UserDeptsChanged(const std::string& project) const;
  void RebuildLoginContext(const ctx::Context& c, const InputParam& in) const;
  // Refuses with ErrNoPerm a record outside the caller's edit scope; `table` is the table
  // that holds it (the record table unless named).
  void CheckEditScope(const ctx::Context& c, const InputParam& in, const json::object& model,
                      const std::string& table = {}) const;
  // The option narrowed to the caller's edit scope (root and administrators keep it);
  // false when the caller may change no record of the model.
  bool NarrowBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const json::object& model, db::QueryOption& option) const;
  // The record-level "data" message marked {"isCustom": true} when a field changed.
  void AnnounceChange(const ctx::Context& c, const InputParam& in, const json::object& model,
                      const json::object& doc, const json::object& old) const;
  // The department references a deleted record or department leaves behind.
  void DepartmentLinksOnDelete(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& record) const;
  bool RecordChanged(const json::object& model, const json::object& doc, const json::object& old) const;
  // The column descriptions of the model's properties, by their "key" or name.
  static std::map<std::string, json::object> getTableSchemaColsNameMap(const json::object& model);
  // The time formats of the described columns, for the filter rewrites.
  static util::timeword::ColumnFormats ColumnFormats(const std::map<std::string, json::object>& columns);
  // The storage-only forms write a model's record table or its archive copy only.
  void CheckStorageTable(const ctx::Context& c, const std::string& project, const std::string& table) const;

  const Deps& deps() const { return deps_; }
  // The records' turns, shared with the other writers of record rows (the point writes).
  const std::shared_ptr<RecordTurns>& turns() const { return turns_; }

 private:
  Deps deps_;
  std::shared_ptr<RecordTurns> turns_ = std::make_shared<RecordTurns>();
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

// --- the documents of a create (logic_create.cc) ---
// Keys with blanks or "#" lose them; the value moves to the cleaned key.
void CleanKeys(json::object& doc);
// The record id: a text as it stands, a number truncated and written back as text; "" for
// anything else.
std::string RecordID(json::object& doc);
// A user given as a document ("creator", "modifyUser") becomes its id; an absent one is
// `absent` (unless that is empty).
void UserIDOf(json::object& doc, std::string_view key, const std::string& absent);
// Null, false and numbers equal to zero: the values a typed update skips.
bool IsZeroValue(const json::value& v);
// A time text in its detected layout as RFC 3339 text; false when it does not parse.
bool TimeOfText(json::value& v);
// Who changed a record and when: "modifyUser" as an id (the caller when absent),
// "modifyTime" as RFC 3339 text (a sent text converted where it parses, now when absent).
void StampModification(json::object& doc, const std::string& user_id, const util::timex::Clock& clock);
// Whether a serial-number field of the model has a linear number, which counts from the
// records stored before (their number and the newest one): without one neither is read.
bool NumbersByCount(const json::object& model);
// frame::codes::kUniqueValueTaken, as for a value a stored record holds, when two of the documents
// (in their normalised form) give a unique field the same checked value: one transaction would
// store both.
void CheckUniqueWithinBatch(const json::object& model, const std::vector<json::object>& docs);
// Inside a catch block of a record write: when the database's unique index of a field refused the
// write (another writer stored the value first), throws frame::codes::kUniqueValueTaken as the
// check before the write does, naming the value of the first document that carries it; returns for
// every other failure.
void AnswerUniqueLoss(const json::object& model, const entity::TableDesc& layout,
                      const std::vector<const json::object*>& docs);

// Notes how the flow service answered a record flow's start (null: it did): its absence
// (no registered instance, here or as a cause) is logged once at warn level when it goes
// and once when it returns; true for such a failure, which the caller logs no further.
bool NoteFlowService(const std::exception* failure);

// What a model's archive table adds to its id.
inline constexpr std::string_view kArchiveSuffix = "_@archive";

// The model id a table name stands for: a name ending in "_@archive" without it.
std::string ModelOfTable(const std::string& table);

// --- the selection of a batch write (logic_batch_filter.cc) ---
// The filter's key moves ("_id", "creatorId", keys ending in "Id"), the projections of
// user relations and the time texts of time columns, at the top level and one level into
// "$and" and "$or".
void RewriteBatchFilter(db::QueryOption& option, const std::map<std::string, json::object>& columns);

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
