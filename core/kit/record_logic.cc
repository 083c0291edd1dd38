/*
 * Runs the hooks of a record kind around the calls to its store. A write goes through check, then
 * for a change the look-up of the record, then fill, and only then to the store, so a throw at any
 * step leaves the store unwritten. Update and Replace share that path in Change and differ in the
 * presence they ask for and the store call they end with.
 */
#include "core/kit/record_logic.h"

#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"

namespace kit {

RecordLogic::RecordLogic(std::shared_ptr<const RecordTable> store, RecordHooks hooks)
    : store_(std::move(store)), hooks_(std::move(hooks)) {}

void RecordLogic::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  // The id is settled before the hooks run, because both receive it; the caller's own document is
  // changed, so it can read the id afterwards.
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  // An unset hook is an empty std::function, which throws when called, so each is tested first.
  if (hooks_.check) hooks_.check(c, project, Write::kCreate, id, doc);
  if (hooks_.fill) hooks_.fill(c, project, Write::kCreate, id, doc);
  store_->Create(c, project, doc);
}

void RecordLogic::Change(const ctx::Context& c, const std::string& project, Write write, const std::string& id,
                         json::object& doc, RecordHooks::Presence presence) const {
  // The id of the route replaces one in the body, so a change cannot move to another record.
  doc["id"] = id;
  if (hooks_.check) hooks_.check(c, project, write, id, doc);
  // A change of a record that is not there would answer success and write nothing.
  Require(c, project, id, presence);
  if (hooks_.fill) hooks_.fill(c, project, write, id, doc);
}

void RecordLogic::Require(const ctx::Context& c, const std::string& project, const std::string& id,
                          RecordHooks::Presence presence) const {
  if (presence == RecordHooks::Presence::kNone) return;
  // The read throws 100030002 for a project without the table.
  const bool found = store_->GetRow(c, project, id).has_value();
  // For kTable the read above is made only for its throw: an unknown id passes here.
  if (presence == RecordHooks::Presence::kRecord && !found) throw errors::ErrNotFound;
}

void RecordLogic::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                         json::object doc) const {
  Change(c, project, Write::kUpdate, id, doc, hooks_.update);
  store_->Update(c, project, id, doc);
}

void RecordLogic::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                          json::object doc) const {
  Change(c, project, Write::kReplace, id, doc, hooks_.replace);
  store_->Replace(c, project, id, doc);
}

json::object RecordLogic::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return store_->Get(c, project, id).value_or(json::object());
}

RecordPage RecordLogic::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  // The hook edits this call's own copy of the option before the store reads it.
  if (hooks_.prepare_query) hooks_.prepare_query(c, project, option);
  return store_->Query(c, project, std::move(option));
}

void RecordLogic::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  Require(c, project, id, hooks_.remove);
  store_->Delete(c, project, id);
}

}  // namespace kit
