/*
 * Keeps task records through the store and turns changes of their status into a pause call or a
 * resume message. Update and Replace load the stored record first, hand it to StatusChange with
 * the incoming document, and write last, so the old status is still there to compare. Progress
 * goes straight to the store and sets off neither. Query passes its filter through PrepareQuery
 * before the store sees it.
 */
#include "core/backup/task/logic.h"

#include <array>
#include <string_view>

#include "lib/crypto/random_id.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/condition_times.h"

namespace backup::task {

namespace {

constexpr std::array<std::string_view, 10> kRelationKeys = {
    "nodeId", "eventId", "tableId", "themeId", "reportId", "creatorId", "warningId", "dashboardId", "confirmUserId",
    "eventHandlerId"};

// A plain id or an operator object such as {"$in": ["a", "b"]} can move to the relation column. An
// object without a "$" key, a null, a number or an array stays under its old key.
bool Movable(const json::value& v) {
  if (v.is_string()) return true;
  if (!v.is_object()) return false;
  for (const auto& member : v.get_object()) {
    if (member.key().find('$') != std::string_view::npos) return true;
  }
  return false;
}

// The key without its first "Id" ("confirmUserId" to "confirmUser").
std::string WithoutId(std::string_view key) {
  std::string out(key);
  // Each entry of kRelationKeys contains "Id"; a key without it would make erase throw
  // out_of_range. For "confirmUserId" the match is at 11, which leaves "confirmUser".
  out.erase(out.find("Id"), 2);
  return out;
}

// Moves the relation keys of one filter document; answers whether "creatorId" moved.
bool MoveRelations(json::object& filter) {
  bool creator = false;
  for (std::string_view key : kRelationKeys) {
    auto it = filter.find(key);
    if (it == filter.end() || !Movable(it->value())) continue;
    // The value is taken out before the erase, which ends the iterator. A value already under the
    // shortened key is overwritten.
    json::value v = std::move(it->value());
    filter.erase(it);
    filter[WithoutId(key)] = std::move(v);
    creator = creator || key == "creatorId";
  }
  return creator;
}

}  // namespace

void PrepareQuery(db::QueryOption& option) {
  if (option.filter.empty()) return;
  bool creator = false;
  if (auto* time = option.filter.if_contains("startTime"); time && time->is_object()) {
    util::query::ReadConditionTimes(time);
  }
  creator = MoveRelations(option.filter);
  for (const char* list_key : {"$and", "$or"}) {
    json::value* list = option.filter.if_contains(list_key);
    if (!list || !list->is_array()) continue;
    for (auto& element : list->get_array()) {
      if (!element.is_object()) continue;
      // The call stands left of the "||" so that it runs for every object in the list; the other
      // way round, the first moved creator would stop the later rewrites.
      creator = MoveRelations(element.get_object()) || creator;
      if (std::string_view(list_key) != "$and") continue;
      // An "$or" list nested in an "$and" element is rewritten one level down: {"$and": [{"$or":
      // [{"nodeId": "n1"}]}]} comes out with "node". Lists nested deeper keep their keys.
      for (auto& member : element.get_object()) {
        if (member.key().find("$or") == std::string_view::npos || !member.value().is_array()) continue;
        for (auto& inner : member.value().get_array()) {
          if (inner.is_object()) creator = MoveRelations(inner.get_object()) || creator;
        }
      }
    }
  }
  if (creator) {
    option.project["creator.id"] = 1;
    option.project["creator.name"] = 1;
  }
}

TaskManager::TaskManager(std::shared_ptr<const store::Records> store, std::shared_ptr<mq::MQ> mq, Pause pause)
    : store_(std::move(store)), mq_(std::move(mq)), pause_(std::move(pause)) {}

// The document is taken by reference, so the caller can read the generated id from it afterwards.
void TaskManager::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  store_->Create(c, project, doc);
}

// Acts on the step between two statuses, not on the status itself: "pause" sent again to a paused
// task does nothing, and "ongoing" publishes only when the stored status is "pause". The type
// comes from the stored record, so a document cannot change which tasks are stopped.
void TaskManager::StatusChange(const ctx::Context& c, const std::string& project, const std::string& id,
                               const json::object& stored, const json::object& doc) const {
  const std::string status = json::TextAt(doc, "status");
  const std::string was = json::TextAt(stored, "status");
  const std::string type = json::TextAt(stored, "type");
  if (status == "pause" && was != "pause" && (type == kBackupType || type == kRestoreType)) {
    if (pause_) pause_(project, id);
  }
  if (status == "ongoing" && was == "pause" && mq_) {
    json::object body{{"content", stored.contains("content") ? stored.at("content") : json::value(nullptr)},
                      {"type", type}};
    // A failed publish is logged and not thrown, so the caller still writes the new status.
    try {
      mq_->Publish(c, {"taskmanagerrun", project, id}, json::Marshal(body));
    } catch (const std::exception& e) {
      logger::Errorf("发送任务[%s]继续消息失败:%s", id, e.what());
    }
  }
}

void TaskManager::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                         json::object doc) const {
  doc["id"] = id;
  const auto stored = store_->Get(c, project, id);
  if (!stored) return;
  StatusChange(c, project, id, *stored, doc);
  store_->Update(c, project, id, doc);
}

void TaskManager::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                          json::object doc) const {
  // The id of the call wins over an id inside the document.
  doc["id"] = id;
  const auto stored = store_->Get(c, project, id);
  if (stored) {
    StatusChange(c, project, id, *stored, doc);
    if (const auto* start = stored->if_contains("startTime")) doc["startTime"] = *start;
  } else {
    // For an id with no record the given start time is dropped, yet the document still goes to the
    // store's Replace, where Update would return without writing.
    doc.erase("startTime");
  }
  store_->Replace(c, project, id, doc);
}

json::object TaskManager::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  auto doc = store_->Get(c, project, id);
  return doc ? std::move(*doc) : json::object();
}

Page TaskManager::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  PrepareQuery(option);
  auto found = store_->Query(c, project, std::move(option));
  return Page{found.count, std::move(found.docs)};
}

void TaskManager::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  // Deleting an id with no record returns quietly, without reaching the store's Delete.
  if (!store_->Get(c, project, id)) return;
  store_->Delete(c, project, id);
}

void TaskManager::Progress(const ctx::Context& c, const std::string& project, const std::string& id,
                           double progress) const {
  store_->Update(c, project, id, json::object{{"progress", progress}});
}

}  // namespace backup::task
