/*
 * Checks, stores and announces system variables, and reads them straight from the store. Create,
 * Update and Replace complete and check their own copy of the document, turn integer values of
 * number variables into doubles, and hand it to the store; the log entry and the message follow
 * only once the store has accepted it. Update, Replace and Delete also read the current row
 * through Stored, which is both the existence test and the source of the logged or announced old
 * state, and they end by dropping the cache entry.
 */
#include "core/oplog/face/writer.h"
#include "core/system_variable/logic_impl.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/frame/errors.h"
#include "core/system_variable/errors.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/schema.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/log/go_on.h"
#include "lib/mq/mq.h"
#include "lib/util/rules.h"

namespace system_variable::logic {

namespace {

// These labels are more than text: Announce compares the type with the first two to pick the
// action, and any other label is logged as "delete".
const char* const kAdded = "系统变量增加";
const char* const kEdited = "系统变量修改";
const char* const kDeleted = "系统变量删除";

// An absent key and a value that is not a string both read as "", so a name sent as the number 5
// is refused as blank.
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Trims a copy for the test only; a name like " n " passes and is stored with its spaces.
bool Blank(const std::string& text) { return boost::algorithm::trim_copy(text).empty(); }

// The message travels as an argument of "%s" because it may quote user text, where a percent sign
// must not act as a format.
[[noreturn]] void Refuse(const char* field, int64_t code, const std::string& message = "") {
  if (message.empty()) throw errors::NewResponseWithField(400, field, code, json::object(), "");
  throw errors::NewResponseWithField(400, field, code, json::object(), "%s", message);
}

// Only an absent key or null counts as missing; "", 0 and false are values.
bool HasValue(const json::object& doc) {
  const json::value* v = doc.if_contains("value");
  return v && !v->is_null();
}

void RequireTypeAndValue(const json::object& doc) {
  if (Blank(TextOf(doc, "type"))) Refuse("type", codes::kBlankType, "必填项[类型]为空");
  if (!HasValue(doc)) Refuse("value", codes::kBlankValue, "必填项[值]为空");
}

// A boolean variable takes JSON true or false only (never a number).
void CheckValueKind(const json::object& doc) {
  const json::value* v = doc.if_contains("value");
  if (TextOf(doc, "type") == "boolean" && v && !v->is_null() && !v->is_bool()) {
    throw errors::New400Response(codes::kBadValueKind, "存入值类型错误 %s", "传入值不是布尔类型");
  }
}

// A number variable stores its value in the general number form of a double, integers
// too (1000000 as "1e+06"), as every other writer of the value does.
void AsDouble(json::object& doc) {
  // Strings and other kinds stay untouched, so "7" for a number reaches the store and is refused
  // by its conversion. Integers above 2^53 can round: 9007199254740993 becomes 9007199254740992.
  json::value* v = doc.if_contains("value");
  if (TextOf(doc, "type") != "number" || !v) return;
  if (v->is_int64()) *v = static_cast<double>(v->get_int64());
  if (v->is_uint64()) *v = static_cast<double>(v->get_uint64());
}

// Runs a store write, a value that does not fit its type answered as 120140009.
template <class F>
void Converted(F&& write) {
  try {
    write();
  } catch (const entity::ConversionError& e) {
    throw errors::New400Response(codes::kBadValueKind, "存入值类型错误 %s", e.what());
  }
}

}  // namespace

// Sets the store alone. Log, broker and cache stay null, which suits the read-only interface it
// returns.
std::shared_ptr<SystemVariables> NewSystemVariables(std::shared_ptr<db::Client> db) {
  Deps d;
  d.store = store::NewSystemVariable(std::move(db));
  return std::make_shared<Variables>(std::move(d));
}

Variables::Variables(Deps deps) : deps_(std::move(deps)) {}

json::object Variables::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return deps_.store->Get(c, project, id).value_or(json::object());
}

Page Variables::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Found found = deps_.store->Query(c, project, std::move(option));
  return {found.count, std::move(found.docs)};
}

// Runs on every name present in a document; the variable's own id goes with the query.
void Variables::CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                          const json::object& doc) const {
  const std::string name = TextOf(doc, "name");
  if (Blank(name)) Refuse("name", errors::codes::kBlankName);
  if (deps_.store->CountName(c, project, id, name) > 0)
    Refuse("name", errors::codes::kNameTaken, "名称[" + name + "]已被占用");
}

// Goes from cheap to costly: blank, then characters, then the store lookup. An edit may resend the
// variable's own uid.
void Variables::CheckUID(const ctx::Context& c, const std::string& project, const std::string& id,
                         const json::object& doc) const {
  const std::string uid = TextOf(doc, "uid");
  if (Blank(uid)) Refuse("uid", frame::codes::kBlankID);
  if (util::rules::HasSpecialCharacterUidSystemVar(uid)) {
    Refuse("uid", codes::kBadUID, "编号必须为汉字、字母、数字、特殊字符!@$-_冒号");
  }
  if (deps_.store->UIDHolder(c, project, id, uid)) Refuse("uid", frame::codes::kIDTaken, "编号[" + uid + "]已被占用");
}

// Unlike Get, which answers {} for an unknown id, this throws, so a write stops before it touches
// the store.
json::object Variables::Stored(const ctx::Context& c, const std::string& project, const std::string& id) const {
  auto stored = deps_.store->Get(c, project, id);
  if (!stored) throw errors::ErrNotFound;
  return std::move(*stored);
}

void Variables::DropCache(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (!deps_.cache) return;
  // The entry lives out its short lifetime; the write stands.
  logger::GoOn(logger::Level::kWarn, "删除系统变量缓存失败:%s", [&] { deps_.cache->TriggerDelete(c, project, id); });
}

void Variables::Announce(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const std::string& type, const std::string& id, const json::object& content,
                         const json::object* old_data) const {
  // Returns before both the log and the message, so service writes are silent.
  if (caller.request_type == "service") return;
  // The entry holds pointers to these two locals, so they must outlive the Write call.
  const json::value data = content;
  const json::value old = old_data ? json::value(*old_data) : json::value(nullptr);
  if (deps_.log) {
    oplog::logic::Entry e;
    // A null old_data means deletion. Create therefore passes an empty object, not null, to be
    // logged as a change.
    e.announce = old_data ? oplog::logic::Entry::Announce::kChange : oplog::logic::Entry::Announce::kDeletion;
    e.remote_addr = caller.remote_addr;
    e.user_id = caller.user_id;
    e.message = e.type = type;
    e.relation = "systemVariable";
    e.related_id = id;
    e.data = &data;
    e.old_data = old_data ? &old : nullptr;
    e.handle_type = "systemVariable";
    e.handle_action = type == kAdded ? "add" : type == kEdited ? "edit" : "delete";
    deps_.log->Write(c, project, e);
  }
  // Browsers follow every change, whether or not its log entry was stored.
  if (deps_.broker) {
    // A message that cannot be sent leaves the write as it is.
    logger::GoOn(logger::Level::kWarn, "发送系统变量变更消息失败:%s", [&] {
      deps_.broker->Publish(c, {"systemvariable", project, id}, json::Marshal(data));
    });
  }
}

json::object Variables::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                               json::object doc) const {
  // A null id is replaced like an absent one. An id of another kind, such as 7, is kept, reads as
  // "" and is refused as blank.
  if (!doc.contains("id") || doc.at("id").is_null()) doc["id"] = crypto::NewObjectID();
  const std::string id = TextOf(doc, "id");
  if (Blank(id)) Refuse("id", frame::codes::kBlankID);
  if (deps_.store->CountID(c, project, id) > 0) Refuse("id", frame::codes::kIDTaken, "编号[" + id + "]已被占用");
  CheckName(c, project, id, doc);
  CheckUID(c, project, id, doc);
  RequireTypeAndValue(doc);
  CheckValueKind(doc);
  AsDouble(doc);
  Converted([&] { deps_.store->Create(c, project, doc); });
  const json::object none;
  Announce(c, project, caller, kAdded, id, doc, &none);
  return doc;
}

void Variables::Update(const ctx::Context& c, const std::string& project, const Caller& caller,
                       const std::string& id, json::object doc) const {
  doc["id"] = id;
  // Read before the checks, so an unknown id is reported as not found whatever the document holds.
  const json::object stored = Stored(c, project, id);
  // A partial edit is judged by the stored type: {"value":1} sent to a boolean variable is refused
  // although it names no type.
  if (Blank(TextOf(doc, "type"))) doc["type"] = TextOf(stored, "type");
  // Dropped here and again after the write, since a read in between could cache the old row once
  // more.
  DropCache(c, project, id);
  if (doc.contains("name")) CheckName(c, project, id, doc);
  if (doc.contains("uid")) CheckUID(c, project, id, doc);
  // The creation time is not the client's to change.
  doc.erase("createTime");
  CheckValueKind(doc);
  AsDouble(doc);
  Converted([&] { deps_.store->Update(c, project, id, doc); });
  // The message carries only the keys of this edit plus id and type, not the merged variable.
  Announce(c, project, caller, kEdited, id, doc, &stored);
  DropCache(c, project, id);
}

void Variables::Replace(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id, json::object doc) const {
  doc["id"] = id;
  DropCache(c, project, id);
  if (doc.contains("name")) CheckName(c, project, id, doc);
  if (doc.contains("uid")) CheckUID(c, project, id, doc);
  doc.erase("createTime");
  if (Blank(TextOf(doc, "type"))) Refuse("type", codes::kBlankType, "必填项[类型]为空");
  // Reached with a blank uid only when the key is absent, as CheckUID has already refused a blank
  // one that was sent.
  if (Blank(TextOf(doc, "uid"))) Refuse("uid", codes::kBlankUID, "必填项[编号]为空");
  if (!HasValue(doc)) Refuse("value", codes::kBlankValue, "必填项[值]为空");
  CheckValueKind(doc);
  AsDouble(doc);
  // Looked up after the checks, so a bad document for an unknown id gets its 400 first.
  const json::object stored = Stored(c, project, id);
  Converted([&] { deps_.store->Replace(c, project, id, doc, stored); });
  Announce(c, project, caller, kEdited, id, doc, &stored);
  DropCache(c, project, id);
}

void Variables::Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                       const std::string& id) const {
  // Read first because the row is gone when Announce needs its content.
  const json::object stored = Stored(c, project, id);
  deps_.store->Delete(c, project, id);
  Announce(c, project, caller, kDeleted, id, stored, nullptr);
  DropCache(c, project, id);
}

}  // namespace system_variable::logic
