// The operation log of the record writes and the messages that go with it: the joined
// entry and its finish, the "logHandle" and "tabledata" messages and the custom change
// message.
#pragma once

#include <string>

#include "core/record/write/deps.h"
#include "core/record/write/log/joined_log.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace oplog::logic {
class EntryBatch;
}

namespace record::write::logic {

class Commits;

class RecordLog {
 public:
  RecordLog(const Deps& deps, const Commits& commits) : deps_(deps), commits_(commits) {}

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
  // then the "tabledata" message (the service's writeExtLog).
  void writeExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log,
                   JoinedLog& joined) const;
  // A joined entry's Finish: its store (where it could not ride the transaction) at once,
  // so that the answer follows the row; its announcement as a send.
  void FinishLog(const ctx::Context& c, JoinedLog& joined) const;
  // The record-level "data" message marked {"isCustom": true} when a field changed.
  void AnnounceChange(const ctx::Context& c, const InputParam& in, const json::object& model, const json::object& doc,
                      const json::object& old) const;

 private:
  const Deps& deps_;
  const Commits& commits_;
};

}  // namespace record::write::logic
