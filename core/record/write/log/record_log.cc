// The change log of a record write with its messages, and the metric-store message.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/oplog/face/writer.h"
#include "core/record/write/log/record_log.h"
#include "core/record/write/commit/commits.h"
#include "lib/entity/data_message.h"
#include "core/record/write/commit/after_commit.h"
#include "core/record/write/log/data_texts.h"
#include "core/record/write/log/joined_log.h"

namespace record::write::logic {

namespace logic_log_detail {

// The entry of a write of record `id`: its message (also its type) and action; the
// content `data` is the caller's.
oplog::logic::Entry RecordEntry(const InputParam& in, const std::string& id, const std::string& message,
                                const std::string& action, const json::value* data) {
  oplog::logic::Entry entry;
  entry.remote_addr = in.remote_addr;
  entry.user_id = in.user_id;
  entry.message = message;
  entry.type = message;
  entry.relation = "tableData";
  entry.related_id = id;
  // The entry borrows this pointer and copies nothing here, so the value must outlive the entry's
  // use of it.
  entry.data = data;
  // For model "orders" the permission needed is "orders.view".
  entry.own_fields = {{"needPermission", in.table_id + ".view"}, {"extName", in.table_id}, {"ext", {{"id", id}}}};
  entry.handle_type = "tableData";
  entry.handle_action = action;
  entry.own_message_keys = {{"extTableName", in.table_id}};
  return entry;
}

// A change log's content as the entry points into it: the new content (null when absent)
// and the old (an empty document when absent).
struct ChangeContent {
  // Copies both documents, because the entry points to json::value while the log holds
  // json::object.
  explicit ChangeContent(const ChangeLog& log)
      : data(log.data ? json::value(*log.data) : json::value(nullptr)),
        old(log.old_data ? json::value(*log.old_data) : json::value(json::object())) {}
  json::value data, old;
};

oplog::logic::Entry ChangeEntry(const InputParam& in, const std::string& id, const ChangeLog& log,
                                const ChangeContent& content) {
  // Without new data the entry gets a null pointer, not a pointer to the JSON null in `content`;
  // the old side always points to a value.
  oplog::logic::Entry entry = RecordEntry(in, id, log.message, log.action, log.data ? &content.data : nullptr);
  entry.old_data = &content.old;
  return entry;
}

oplog::logic::Entry DeleteEntry(const InputParam& in, const json::value* data) {
  oplog::logic::Entry entry = RecordEntry(in, in.id, "表记录删除", "delete", data);
  entry.announce = oplog::logic::Entry::Announce::kDeletion;
  return entry;
}

// The entry under its own copy of the write's context.
template <class MakeEntry>
JoinedLog Joined(const ctx::Context& c, const MakeEntry& make) {
  JoinedLog joined;
  // The copy lives on the heap, so its address stays the same when the JoinedLog is moved, and the
  // entry is made under that copy rather than the caller's context.
  joined.context = std::make_shared<const ctx::Context>(c);
  joined.entry = make(*joined.context);
  // The step holds the entry's raw pointer, not the JoinedLog, so it survives a move of the
  // struct. It must not run once FinishLog has taken the entry.
  joined.step = [held = joined.entry.get()](db::SimpleClient& tx) { held->Insert(tx); };
  return joined;
}

}  // namespace logic_log_detail

using namespace logic_log_detail;

void RecordLog::WriteBatchedLog(const InputParam& in, const std::string& id, const ChangeLog& log,
                                oplog::logic::EntryBatch* batch) const {
  if (!batch) return;
  // A local copy that lives until this method returns, so it covers the whole Write call.
  const ChangeContent content(log);
  batch->Write(ChangeEntry(in, id, log, content));
}

void RecordLog::PublishChange(const ctx::Context& c, const InputParam& in, const std::string& id,
                              const ChangeLog& log) const {
  // A log without data is published as the text "null".
  commits_.Publish(c, {"tabledata", in.project, in.table_id, id}, log.data ? json::Marshal(*log.data) : "null");
}

JoinedLog RecordLog::JoinExtLog(const ctx::Context& c, const InputParam& in, const std::string& id,
                                const ChangeLog& log) const {
  // Without a log the result is empty: joined() gives null, and FinishLog returns at once.
  if (!deps_.log) return {};
  const ChangeContent content(log);
  // Joined calls the lambda before it returns, so the locals captured by reference are still
  // alive.
  return Joined(c, [&](const ctx::Context& own) {
    return deps_.log->Transacted(own, in.project, ChangeEntry(in, id, log, content));
  });
}

void RecordLog::writeExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log,
                            JoinedLog& joined) const {
  // The entry is stored before the "tabledata" message is published, and FinishLog returning early
  // does not hold that message back.
  FinishLog(c, joined);
  PublishChange(c, in, id, log);
}

JoinedLog RecordLog::JoinExtDeleteLog(const ctx::Context& c, const InputParam& in, const json::object& record) const {
  if (!deps_.log) return {};
  // The deleted record becomes the entry's data; no old data is set.
  const json::value data(record);
  return Joined(
      c, [&](const ctx::Context& own) { return deps_.log->Transacted(own, in.project, DeleteEntry(in, &data)); });
}

void RecordLog::FinishLog(const ctx::Context& c, JoinedLog& joined) const {
  if (!joined.entry) return;
  // Ownership moves out, so a second call finds no entry and does nothing. It becomes shared
  // because the send's callback needs to keep the entry alive after this method returns.
  std::shared_ptr<oplog::logic::TransactedEntry> entry = std::move(joined.entry);
  // An entry that Store reports as not stored is not announced.
  if (!entry->Store()) return;
  // The entry announces under its own context and writer, which the send keeps.
  Send(c, [entry, context = joined.context, log = deps_.log](const ctx::Context&) { entry->Announce(); });
}

void RecordLog::AnnounceChange(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& doc, const json::object& old) const {
  // `doc` is the new side and `old` the stored one; swapping them would alter the result, as only
  // keys present in `doc` are compared. The message is addressed by in.id, which must be set by
  // then.
  if (!RecordChanged(model, doc, old)) return;
  commits_.Publish(c, {"data", in.project, in.table_id, in.id}, CustomChangeText());
}

}  // namespace record::write::logic
