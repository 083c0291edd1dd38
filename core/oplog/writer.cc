// The one writer of change logs: limit, level, store, read-back, "logHandle" message.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/oplog/entries.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/log_count.h"
#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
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
// rows, each read when first needed; a failed read is kept for nothing.
class EntryReads {
 public:
  EntryReads(const ctx::Context& c, std::string_view project, db::Client& db) : c_(c), project_(project), db_(db) {}

  const LogRules& Rules() {
    if (!rules_) rules_ = ReadLogRules(c_, project_, db_);
    return *rules_;
  }
  const std::optional<entity::Row>& User(const std::string& id) {
    auto it = users_.find(id);
    if (it == users_.end()) it = users_.emplace(id, ReadEntryUser(c_, project_, db_, id)).first;
    return it->second;
  }

 private:
  const ctx::Context& c_;
  std::string project_;
  db::Client& db_;
  std::optional<LogRules> rules_;
  std::map<std::string, std::optional<entity::Row>> users_;
};

class EntryWriter : public Writer {
 public:
  EntryWriter(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log, std::shared_ptr<mq::MQ> broker)
      : db_(std::move(db)), log_(std::move(log)), broker_(std::move(broker)) {}

  bool Write(const ctx::Context& c, std::string_view project, const Entry& entry) const override {
    EntryReads reads(c, project, *db_);
    return Write(c, project, entry, reads);
  }

  std::unique_ptr<EntryBatch> Batch(const ctx::Context& c, std::string_view project) const override;

  bool Write(const ctx::Context& c, std::string_view project, const Entry& entry, EntryReads& reads) const {
    try {
      return WriteSteps(c, project, entry, reads);
    } catch (const std::exception& e) {
      logger::Debugf("%s日志记录失败: %s", entry.type, e.what());
      return false;
    }
  }

 private:
  bool WriteSteps(const ctx::Context& c, std::string_view project, const Entry& entry, EntryReads& reads) const {
    const LogRules& rules = reads.Rules();
    if (rules.max_count != 0 && counts_.Current(c, project, *db_) >= rules.max_count) {
      logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
      return false;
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

    const auto& kind = entity::LogSchema();
    entity::Row row = kind.ToEntity(built);
    if (!TypeIsSaved(rules, entry.type)) return false;
    InsertEntry(c, project, *db_, row);
    counts_.Stored(project);
    if (entry.announce == Entry::Announce::kNone) return true;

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
    return true;
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const Log> log_;
  std::shared_ptr<mq::MQ> broker_;
  mutable LogCounts counts_;
};

class WriterBatch : public EntryBatch {
 public:
  WriterBatch(const EntryWriter& writer, const ctx::Context& c, std::string_view project, db::Client& db)
      : writer_(writer), c_(c), project_(project), reads_(c, project, db) {}
  bool Write(const Entry& entry) override { return writer_.Write(c_, project_, entry, reads_); }

 private:
  const EntryWriter& writer_;
  const ctx::Context& c_;
  std::string project_;
  EntryReads reads_;
};

std::unique_ptr<EntryBatch> EntryWriter::Batch(const ctx::Context& c, std::string_view project) const {
  return std::make_unique<WriterBatch>(*this, c, project, *db_);
}

// Each entry through the writer's Write.
class EachThroughWrite : public EntryBatch {
 public:
  EachThroughWrite(const Writer& writer, const ctx::Context& c, std::string_view project)
      : writer_(writer), c_(c), project_(project) {}
  bool Write(const Entry& entry) override { return writer_.Write(c_, project_, entry); }

 private:
  const Writer& writer_;
  const ctx::Context& c_;
  std::string project_;
};

}  // namespace

std::unique_ptr<EntryBatch> Writer::Batch(const ctx::Context& c, std::string_view project) const {
  return std::make_unique<EachThroughWrite>(*this, c, project);
}

std::shared_ptr<Writer> NewWriter(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log,
                                  std::shared_ptr<mq::MQ> broker) {
  return std::make_shared<EntryWriter>(std::move(db), std::move(log), std::move(broker));
}

}  // namespace oplog::logic
