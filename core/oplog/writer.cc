// The one writer of change logs: limit, level, store, read-back, "logHandle" message.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/oplog/entries.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/log_count.h"
#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "lib/cache/change_notices.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/log/go_on.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/change_diff.h"

namespace oplog::logic {

namespace {

// Absent content is no document (null); null reads as an empty one; anything else must be
// an object. The document is the caller's, not a copy: a dashboard's content is megabytes.
const json::object* ContentDocument(const json::value* content) {
  static const json::object kEmpty;
  if (content == nullptr) return nullptr;
  if (content->is_null()) return &kEmpty;
  if (!content->is_object()) throw std::runtime_error("日志内容不是对象");
  return &content->get_object();
}

std::string NameIn(const json::object* doc, const std::string& key) {
  if (!doc) return {};
  const json::value* v = doc->if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// What the entries of one write or one batch read: the settings and the acting users'
// rows, each read when first needed; a failed read is kept for nothing. The settings come
// from the process cache that change notices keep true, where there is one.
class EntryReads {
 public:
  EntryReads(const ctx::Context& c, std::string_view project, db::Client& db, cache::ChangeNotices* notices)
      : c_(c), project_(project), db_(db), notices_(notices) {}

  const LogRules& Rules() {
    if (rules_) return *rules_;
    const auto read = [&] { return ReadLogRules(c_, project_, db_); };
    rules_ = notices_ ? notices_->Get<LogRules>(project_, cache::kSettingKind, "", "logRules", read)
                      : std::make_shared<const LogRules>(read());
    return *rules_;
  }
  const std::optional<entity::Row>& User(const std::string& id) {
    auto it = users_.find(id);
    if (it == users_.end()) it = users_.emplace(id, ReadUser(id)).first;
    return it->second;
  }

 private:
  // The acting user's row as the entries name him, secrets dropped; a user who is gone is
  // not kept.
  std::optional<entity::Row> ReadUser(const std::string& id) {
    struct Gone {};
    const auto read = [&] {
      std::optional<entity::Row> row = ReadEntryUser(c_, project_, db_, id);
      if (!row) throw Gone{};
      entity::DropSecretColumns(*row);
      return std::move(*row);
    };
    try {
      if (!notices_) return read();
      return *notices_->Get<entity::Row>(project_, cache::kUserKind, id, "logEntry", read);
    } catch (const Gone&) {
      return std::nullopt;
    }
  }

  const ctx::Context& c_;
  std::string project_;
  db::Client& db_;
  cache::ChangeNotices* notices_;  // may be null
  std::shared_ptr<const LogRules> rules_;
  std::map<std::string, std::optional<entity::Row>> users_;
};

constexpr size_t kEntriesPerTransaction = 500;

// An entry a batch holds until the batch ends: a copy whose content is its own, since the
// caller's content is gone by then, and the row built for it.
struct HeldEntry {
  Entry entry;
  json::value data, old_data;
  json::object dashboard;
  entity::Row row;

  explicit HeldEntry(const Entry& e) : entry(e) {
    entry.built = nullptr;  // filled already
    if (e.data) data = *e.data;
    if (e.old_data) old_data = *e.old_data;
    if (e.dashboard) dashboard = *e.dashboard;
    entry.data = e.data ? &data : nullptr;
    entry.old_data = e.old_data ? &old_data : nullptr;
    entry.dashboard = e.dashboard ? &dashboard : nullptr;
  }
};

class EntryWriter : public Writer {
 public:
  EntryWriter(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log, std::shared_ptr<mq::MQ> broker,
              std::shared_ptr<cache::ChangeNotices> notices)
      : db_(std::move(db)), log_(std::move(log)), broker_(std::move(broker)), notices_(std::move(notices)) {}

  cache::ChangeNotices* notices() const { return notices_.get(); }

  bool Write(const ctx::Context& c, std::string_view project, const Entry& entry) const override {
    EntryReads reads(c, project, *db_, notices_.get());
    try {
      std::optional<entity::Row> row = Built(c, project, entry, reads, 0);
      if (!row) return false;
      InsertEntry(c, project, *db_, *row);
      counts_.Stored(project);
      if (entry.announce != Entry::Announce::kNone) Announce(c, project, entry, std::move(*row), reads);
      return true;
    } catch (const std::exception& e) {
      logger::Debugf("%s日志记录失败: %s", entry.type, e.what());
      return false;
    }
  }

  std::unique_ptr<EntryBatch> Batch(const ctx::Context& c, std::string_view project) const override;
  std::unique_ptr<TransactedEntry> Transacted(const ctx::Context& c, std::string_view project,
                                              const Entry& entry) const override;

  // Stores a held entry alone, as Write stores it, and counts it; a failure is logged and
  // answers false.
  bool StoreAlone(const ctx::Context& c, std::string_view project, HeldEntry& held) const {
    try {
      InsertEntry(c, project, *db_, held.row);
    } catch (const std::exception& e) {
      logger::Debugf("%s日志记录失败: %s", held.entry.type, e.what());
      return false;
    }
    counts_.Stored(project);
    return true;
  }
  void Counted(std::string_view project) const { counts_.Stored(project); }

  // Announces a stored held entry, answering whether that went through as Write answers it;
  // a failure ends its announcement quietly.
  bool AnnounceHeld(const ctx::Context& c, std::string_view project, HeldEntry& held, EntryReads& reads) const {
    if (held.entry.announce == Entry::Announce::kNone) return true;
    try {
      Announce(c, project, held.entry, std::move(held.row), reads);
      return true;
    } catch (const std::exception& e) {
      logger::Debugf("%s日志记录失败: %s", held.entry.type, e.what());
      return false;
    }
  }

  // The entry held for a later store, or null when the limit, the save rule or its content
  // keeps it out; `held` entries of the batch already wait for their store.
  std::unique_ptr<HeldEntry> Held(const ctx::Context& c, std::string_view project, const Entry& entry,
                                  EntryReads& reads, size_t held) const {
    try {
      std::optional<entity::Row> row = Built(c, project, entry, reads, held);
      if (!row) return nullptr;
      auto kept = std::make_unique<HeldEntry>(entry);
      kept->row = std::move(*row);
      return kept;
    } catch (const std::exception& e) {
      logger::Debugf("%s日志记录失败: %s", entry.type, e.what());
      return nullptr;
    }
  }

  // Stores the held entries in transactions of kEntriesPerTransaction (one disk sync on
  // SQLite where each entry alone paid its own; a bound on how long other writers wait for
  // the lock) and answers which were stored. When a transaction fails nothing of it was
  // kept, and each of its entries is stored alone as a single write stores it (a missing
  // table made on the way, a refused entry kept out alone).
  std::vector<bool> StoreTogether(const ctx::Context& c, std::string_view project,
                                  const std::vector<std::shared_ptr<HeldEntry>>& held) const {
    std::vector<bool> stored(held.size(), true);
    for (size_t from = 0; from < held.size(); from += kEntriesPerTransaction) {
      const size_t to = std::min(held.size(), from + kEntriesPerTransaction);
      try {
        // Independent INSERTs: on a server they go with the commit, in one round trip.
        db_->Transaction([&](db::SimpleClient& tx) {
          tx.Batch([&](db::SimpleClient& batch) {
            for (size_t i = from; i < to; ++i) InsertEntryOn(c, project, batch, held[i]->row);
          });
        });
      } catch (const std::exception& e) {
        logger::Debugf("日志批量记录失败, 逐条记录: %s", e.what());
        for (size_t i = from; i < to; ++i) stored[i] = StoreAlone(c, project, *held[i]);
        continue;
      }
      for (size_t i = from; i < to; ++i) counts_.Stored(project);
    }
    return stored;
  }

 private:
  // The row of the entry as it is to be stored, or nothing when the count limit (with the
  // `held` entries not stored yet counted in) or the save rule keeps it out.
  std::optional<entity::Row> Built(const ctx::Context& c, std::string_view project, const Entry& entry,
                                   EntryReads& reads, size_t held) const {
    const LogRules& rules = reads.Rules();
    if (rules.max_count != 0 &&
        counts_.Current(c, project, *db_) + static_cast<int64_t>(held) >= rules.max_count) {
      logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
      return std::nullopt;
    }
    const json::object* data = ContentDocument(entry.data);
    const bool change = entry.announce != Entry::Announce::kDeletion;
    const json::object* old = change ? ContentDocument(entry.old_data) : nullptr;
    std::string name = NameIn(data, entry.name_key);
    if (name.empty()) name = NameIn(old, entry.name_key);

    json::object built = entry.own_fields;
    built["remoteAddr"] = entry.remote_addr;
    built["type"] = entry.type;
    built["message"] = entry.message;
    if (data) built["data"] = *data;
    if (old) built["oldData"] = *old;
    if (!entry.relation.empty() && !entry.related_id.empty()) built[entry.relation] = {{"id", entry.related_id}};
    built["dataTmpName"] = name;
    built["objTmpName"] = name;
    built["level"] = LevelOf(rules, entry.type);
    built["user"] = {{"id", entry.user_id}};
    built["id"] = crypto::NewObjectID();
    if (entry.built) *entry.built = built;

    entity::Row row = entity::LogSchema().ToEntity(built);
    if (!TypeIsSaved(rules, entry.type)) return std::nullopt;
    return row;
  }

  // The "logHandle" message of the stored entry. A failure throws.
  void Announce(const ctx::Context& c, std::string_view project, const Entry& entry, entity::Row row,
                EntryReads& reads) const {
    const auto& kind = entity::LogSchema();
    const json::object* data = ContentDocument(entry.data);
    const bool change = entry.announce != Entry::Announce::kDeletion;
    const json::object* old = change ? ContentDocument(entry.old_data) : nullptr;
    // The entry as stored is the row just inserted: its document is built from it, the
    // records it names read as a read-back would. Content the message replaces with the
    // domain's own is not decoded.
    const std::string log_id = row.Text("id");
    for (const char* key : {"data", "oldData"}) {
      if (entry.own_message_keys.contains(key)) row.values.erase(key);
    }
    const bool held = entry.dashboard != nullptr && !row.Text("dashboard").empty();
    if (held) row.values.erase("dashboard");  // not read back: the caller's document stands in
    json::object doc = entry.user_id.empty()
                           ? log_->Document(c, project, std::move(row))
                           : log_->DocumentWithUser(c, project, std::move(row), reads.User(entry.user_id));
    if (held) doc["dashboard"] = std::move(*entry.dashboard);
    json::object body = kind.Encode(std::move(doc));
    DropUserSecrets(body);  // the encoding fills the user form's keys back in
    if (!change) {
      body.erase("oldData");
    } else if (!entry.own_message_keys.contains("oldData")) {  // else the domain's own, set below
      static const json::object kNone;
      const json::object& old_doc = old ? *old : kNone;
      try {
        body["oldData"] = util::change::GenerateTotalMatchOldData(old_doc, data ? *data : kNone);
      } catch (const std::exception&) {
        body["oldData"] = old_doc;
      }
    }
    body["logHandleType"] = entry.handle_type;
    if (!entry.handle_action.empty()) body["logHandleAction"] = entry.handle_action;
    for (const auto& [key, value] : entry.own_message_keys) body[key] = value;
    std::string payload = json::Marshal(body);
    if (broker_) {
      try {
        broker_->PublishTaken(c, {"logHandle", std::string(project), log_id}, std::move(payload));
      } catch (const std::exception& e) {
        logger::Debugf("%s日志消息发送失败: %s", entry.type, e.what());
      }
    }
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const Log> log_;
  std::shared_ptr<mq::MQ> broker_;
  std::shared_ptr<cache::ChangeNotices> notices_;  // may be null: the settings read for every write
  mutable LogCounts counts_;
};

class WriterBatch : public EntryBatch {
 public:
  WriterBatch(const EntryWriter& writer, const ctx::Context& c, std::string_view project, db::Client& db)
      : writer_(writer), state_(std::make_shared<State>(c, project, db, writer.notices())) {}
  ~WriterBatch() override {
    // Each announcement catches its own failures; what is left is logged, as nothing may
    // leave a destructor.
    logger::GoOn(logger::Level::kWarn, "日志批次收尾失败:%s", [&] { Finish(); });
  }
  bool Write(const Entry& entry) override {
    State& s = *state_;
    std::unique_ptr<HeldEntry> kept = writer_.Held(s.c, s.project, entry, s.reads, held_.size());
    written_.push_back(kept ? held_.size() : kKeptOut);
    if (!kept) return false;
    held_.push_back(std::move(kept));
    return true;
  }
  std::vector<std::function<void()>> StoreApart() override {
    const std::vector<std::shared_ptr<HeldEntry>> held = std::move(held_);
    const std::vector<size_t> written = std::move(written_);
    held_.clear();
    written_.clear();
    const std::vector<bool> stored = writer_.StoreTogether(state_->c, state_->project, held);
    std::vector<std::function<void()>> announcements;
    for (const size_t at : written) {
      if (at == kKeptOut || !stored[at]) {
        announcements.emplace_back([] {});
        continue;
      }
      announcements.emplace_back([&writer = writer_, state = state_, entry = held[at]] {
        std::lock_guard lock(state->mu);  // the batch's reads serve one announcement at a time
        writer.AnnounceHeld(state->c, state->project, *entry, state->reads);
      });
    }
    return announcements;
  }

 private:
  static constexpr size_t kKeptOut = static_cast<size_t>(-1);
  // What the announcements share, which they keep past the batch: the request's context,
  // and the settings and users read once for all entries.
  struct State {
    State(const ctx::Context& context, std::string_view p, db::Client& db, cache::ChangeNotices* notices)
        : c(context), project(p), reads(c, project, db, notices) {}
    const ctx::Context c;
    const std::string project;
    std::mutex mu;
    EntryReads reads;
  };
  const EntryWriter& writer_;
  std::shared_ptr<State> state_;
  std::vector<std::shared_ptr<HeldEntry>> held_;
  std::vector<size_t> written_;  // per Write, the held entry's place or kKeptOut
};

std::unique_ptr<EntryBatch> EntryWriter::Batch(const ctx::Context& c, std::string_view project) const {
  return std::make_unique<WriterBatch>(*this, c, project, *db_);
}

// The writer's entry on a caller's transaction: built (and kept out, or not) at once, its
// INSERT one statement of the caller's transaction (a refused one undone alone), stored
// alone after the commit only when that INSERT failed.
class WriterTransacted : public TransactedEntry {
 public:
  WriterTransacted(const EntryWriter& writer, const ctx::Context& c, std::string_view project, db::Client& db,
                   const Entry& entry)
      : writer_(writer), c_(c), project_(project), reads_(c, project, db, writer.notices()),
        held_(writer.Held(c, project, entry, reads_, 0)) {}

  void Insert(db::SimpleClient& tx) override {
    inserted_ = false;
    if (!held_) return;
    try {
      tx.OneStatement([&](db::SimpleClient& step) { InsertEntryOn(c_, project_, step, held_->row); });
      inserted_ = true;
    } catch (const std::exception& e) {
      logger::Debugf("%s日志随记录写入失败, 提交后单独记录: %s", held_->entry.type, e.what());
    }
  }

  bool OnTransaction() const override { return held_ != nullptr; }

  bool Finish() override { return Store() && Announce(); }

  bool Store() override {
    if (!held_) return false;
    if (inserted_) {
      writer_.Counted(project_);
      return true;
    }
    return writer_.StoreAlone(c_, project_, *held_);
  }

  bool Announce() override { return writer_.AnnounceHeld(c_, project_, *held_, reads_); }

 private:
  const EntryWriter& writer_;
  const ctx::Context& c_;
  std::string project_;
  EntryReads reads_;
  std::unique_ptr<HeldEntry> held_;  // null: kept out
  bool inserted_ = false;
};

// The writer's entry after a caller's commit: built and stored alone then, as Write does,
// and announced as a step of its own.
class WriterAfterCommit : public TransactedEntry {
 public:
  WriterAfterCommit(const EntryWriter& writer, const ctx::Context& c, std::string_view project, db::Client& db,
                    const Entry& entry)
      : writer_(writer), c_(c), project_(project), reads_(c, project, db, writer.notices()), copy_(entry) {
    copy_.entry.built = entry.built;  // built at the store, as Write builds it
  }

  void Insert(db::SimpleClient&) override {}
  bool OnTransaction() const override { return false; }
  bool Finish() override { return Store() && Announce(); }

  bool Store() override {
    held_ = writer_.Held(c_, project_, copy_.entry, reads_, 0);
    return held_ && writer_.StoreAlone(c_, project_, *held_);
  }

  bool Announce() override { return held_ && writer_.AnnounceHeld(c_, project_, *held_, reads_); }

 private:
  const EntryWriter& writer_;
  const ctx::Context& c_;
  std::string project_;
  EntryReads reads_;
  HeldEntry copy_;
  std::unique_ptr<HeldEntry> held_;  // once stored
};

std::unique_ptr<TransactedEntry> EntryWriter::Transacted(const ctx::Context& c, std::string_view project,
                                                         const Entry& entry) const {
  // In process the entry's INSERT saves a commit and its disk sync; on a server its
  // savepoint and the transaction around a write that needed none cost round trips of
  // their own, more than a commit of its own, so the entry follows the write there.
  if (!db_->in_process()) return std::make_unique<WriterAfterCommit>(*this, c, project, *db_, entry);
  return std::make_unique<WriterTransacted>(*this, c, project, *db_, entry);
}

// Each entry through the writer's Write at once: nothing is left to announce.
class EachThroughWrite : public EntryBatch {
 public:
  EachThroughWrite(const Writer& writer, const ctx::Context& c, std::string_view project)
      : writer_(writer), c_(c), project_(project) {}
  bool Write(const Entry& entry) override {
    ++written_;
    return writer_.Write(c_, project_, entry);
  }
  std::vector<std::function<void()>> StoreApart() override {
    std::vector<std::function<void()>> none(written_, [] {});
    written_ = 0;
    return none;
  }

 private:
  const Writer& writer_;
  const ctx::Context& c_;
  std::string project_;
  size_t written_ = 0;
};

// A copy of the entry handed to the writer's Write after the caller's commit.
class LaterThroughWrite : public TransactedEntry {
 public:
  LaterThroughWrite(const Writer& writer, const ctx::Context& c, std::string_view project, const Entry& entry)
      : writer_(writer), c_(c), project_(project), held_(entry) {
    held_.entry.built = entry.built;  // Write builds it
  }
  void Insert(db::SimpleClient&) override {}
  bool OnTransaction() const override { return false; }
  bool Finish() override { return writer_.Write(c_, project_, held_.entry); }

 private:
  const Writer& writer_;
  const ctx::Context& c_;
  std::string project_;
  HeldEntry held_;
};

}  // namespace

std::unique_ptr<TransactedEntry> Writer::Transacted(const ctx::Context& c, std::string_view project,
                                                    const Entry& entry) const {
  return std::make_unique<LaterThroughWrite>(*this, c, project, entry);
}

std::unique_ptr<EntryBatch> Writer::Batch(const ctx::Context& c, std::string_view project) const {
  return std::make_unique<EachThroughWrite>(*this, c, project);
}

std::shared_ptr<Writer> NewWriter(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log,
                                  std::shared_ptr<mq::MQ> broker, std::shared_ptr<cache::ChangeNotices> notices) {
  return std::make_shared<EntryWriter>(std::move(db), std::move(log), std::move(broker), std::move(notices));
}

}  // namespace oplog::logic
