// The one operation-log writer every domain logs its changes through, and what a
// domain's change log hands it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}
namespace mq {
class MQ;
}
namespace cache {
class ChangeNotices;
}

namespace oplog::logic {

class Log;

// What a domain's change log gives the writer.
struct Entry {
  // What the message of the stored entry carries as "oldData".
  enum class Announce {
    kChange,    // the old values of the keys the new content has ({} without old content)
    kDeletion,  // no "oldData"
    kNone,      // no read-back and no message at all (logins, imports and the like)
  };
  Announce announce = Announce::kChange;
  std::string remote_addr;
  std::string user_id;  // the acting user
  std::string message;
  std::string type;
  // The relation naming the record acted on ("role", "userops", "table", ...) and its id;
  // no relation when either is empty.
  std::string relation;
  std::string related_id;
  // New and old content, each any value that encodes as a JSON object; null when absent.
  // The old content is stored only for changes.
  const json::value* data = nullptr;
  const json::value* old_data = nullptr;
  // The key of the display name in the content ("name"; models show their "title").
  std::string name_key = "name";
  json::object own_fields;        // further keys of the entry (diff, ext, needPermission, ...)
  std::string handle_type;        // "logHandleType" of the message
  std::string handle_action;      // "logHandleAction"; left out when empty
  json::object own_message_keys;  // further keys of the message
  // The dashboard the entry names ("dashboard" in own_fields) as its stored row alone
  // converts, when the caller holds it (a copy just read back): the message takes it
  // instead of reading the dashboard again, moving it out (its data is megabytes). Null:
  // the writer reads it.
  json::object* dashboard = nullptr;
  // When set, receives the entry document as the writer built it (its "id" included), for
  // a domain that hands the entry on (the table-change flows).
  json::object* built = nullptr;
};

// Entries of one request, as a batch of records logs one entry per record: each is stored,
// read back and announced as Writer::Write does it, but the project's settings are read at
// the batch's first entry and each acting user's row at that user's first announced entry,
// and serve the batch's later entries; a read that failed is made again at the next entry.
// The writer's own batch holds its entries until they are stored (Finish, StoreApart or its
// end) in one transaction, then announces each in order. Live for one request only: it
// keeps what it read, which a later request must read afresh.
class EntryBatch {
 public:
  virtual ~EntryBatch() = default;
  // As Writer::Write, except that an entry held for its store answers true when it is to
  // be stored: whether its store succeeds is known once stored.
  virtual bool Write(const Entry& entry) = 0;
  // Stores what the batch holds and answers the announcements apart: one step per Write
  // since the last store, in the order written (nothing to do for an entry kept out). A
  // step holds what it uses and may run after the batch is gone, once, and apart from the
  // others: each writer of records sends a record's messages in that record's own turn.
  virtual std::vector<std::function<void()>> StoreApart() = 0;
  // Stores what the batch holds and announces each entry in order.
  void Finish() {
    for (const auto& announce : StoreApart()) announce();
  }
};

// An entry stored on the caller's own transaction (the write it logs), so that the write
// and its entry share one commit, and announced once that transaction committed. It holds
// a copy of the entry's content. Live for one write only.
class TransactedEntry {
 public:
  virtual ~TransactedEntry() = default;
  // Inserts the entry on the caller's transaction under a savepoint: a refused INSERT is
  // rolled back to it and leaves the caller's own statements to commit. Never throws; runs
  // again when the caller runs its transaction again.
  virtual void Insert(db::SimpleClient& tx) = 0;
  // Whether Insert stores anything: not for an entry kept out, nor for one that follows
  // the caller's commit (the writer's choice on a server engine, and the base form's).
  virtual bool OnTransaction() const = 0;
  // Once the caller's transaction committed: stores the entry alone when its Insert failed
  // or never ran (as Write stores it), then announces it. Answers as Write does.
  virtual bool Finish() = 0;
  // Finish in its two steps, for a caller whose announcement comes later (after its
  // answer): Store once the caller's transaction committed, answering whether the entry
  // is stored, then Announce only if it is, answering as Finish does. Each once, in place
  // of Finish. This form stores nothing before Announce, which is all of Finish.
  virtual bool Store() { return true; }
  virtual bool Announce() { return Finish(); }
};

// The one operation-log writer every domain logs its changes through: the count limit,
// the level, the store under the save rule, the read-back and the "logHandle" message on
// the project's topic. No failure reaches the caller: each ends the writer quietly at the
// step where it happened (logged at debug level), and what was stored stays. One settings
// read serves the limit, the level and the save rule of an entry.
class Writer {
 public:
  virtual ~Writer() = default;
  // True when the entry was stored (for announced entries: stored and read back, so that
  // its message was published or its publication tried). A domain's own follow-up
  // messages never wait on it: they are sent either way.
  virtual bool Write(const ctx::Context& c, std::string_view project, const Entry& entry) const = 0;
  // A batch of entries of the project under the request's context (which must outlive
  // it). This form hands each entry to Write.
  virtual std::unique_ptr<EntryBatch> Batch(const ctx::Context& c, std::string_view project) const;
  // The entry to store on the caller's transaction, under the request's context (which
  // must outlive it); the limit, the level and the save rule are settled now. This form
  // stores nothing on the transaction: Finish hands the entry to Write. The writer's own
  // form rides the transaction on an engine in the process (SQLite), where it saves a
  // commit; on a server its savepoint would cost more round trips than the commit saves.
  virtual std::unique_ptr<TransactedEntry> Transacted(const ctx::Context& c, std::string_view project,
                                                      const Entry& entry) const;
};

// A null broker publishes nothing; the entries are still stored and read back. With
// `notices` the log settings come from its process cache.
std::shared_ptr<Writer> NewWriter(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log,
                                  std::shared_ptr<mq::MQ> broker,
                                  std::shared_ptr<cache::ChangeNotices> notices = nullptr);

}  // namespace oplog::logic
