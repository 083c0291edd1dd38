// The writes of the message row and the per-user states.
#include "core/message/logic_impl.h"

#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"

namespace message::logic {

namespace {

// The receivers' ids in list order; an entry without a text "id" gives an empty one, which
// the store refuses inside the create.
std::vector<std::string> Receivers(const json::object& doc) {
  std::vector<std::string> out;
  const json::value* users = doc.if_contains("user");
  // A missing "user" or one that is not a list means no receivers; it is not an error here.
  if (users == nullptr || !users->is_array()) return out;
  for (const auto& u : users->get_array()) {
    // Each list entry yields one element, even a malformed one: [{"id":"u1"}, 5] gives "u1" and an
    // empty text.
    const json::value* id = u.is_object() ? u.get_object().if_contains("id") : nullptr;
    out.push_back(id && id->is_string() ? std::string(id->get_string()) : std::string());
  }
  return out;
}

// The document as a message row holds it: the receivers and the caller's flags are no columns.
json::object RowDocument(json::object doc) {
  // Erasing a key that is absent does nothing, so a document without these keys passes unchanged.
  for (const char* key : {"user", "userIds", "isRead", "isDelete"}) doc.erase(key);
  return doc;
}

}  // namespace

Message::Message(std::shared_ptr<store::Message> store, std::string root_user, AdminCheck is_admin)
    : store_(std::move(store)), root_user_(std::move(root_user)), is_admin_(std::move(is_admin)) {}

void Message::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  const json::value* id = doc.if_contains("id");
  // An absent, non-text or empty id is replaced by a new one. It is written into the caller's doc,
  // which is how the handler learns it.
  if (id == nullptr || !id->is_string() || id->get_string().empty()) doc["id"] = crypto::NewObjectID();
  // RowDocument works on a copy, so "user" is still in doc for Receivers, whichever argument is
  // evaluated first.
  store_->Create(c, project, RowDocument(doc), Receivers(doc));
}

void Message::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                     json::object doc) const {
  // The id from the call overrides one in the document, so a body cannot name a different row.
  doc["id"] = id;
  store_->Update(c, project, id, RowDocument(std::move(doc)));
}

void Message::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const {
  doc["id"] = id;
  const auto stored = store_->Get(c, project, id);
  if (!stored) throw errors::ErrNotFound;
  // The creation time cannot be changed by a replace: the sent value is dropped and the stored one
  // put back. If the stored row has none, the new one has none either.
  doc.erase("createTime");
  if (const json::value* t = stored->if_contains("createTime")) doc["createTime"] = *t;
  store_->Replace(c, project, id, RowDocument(std::move(doc)));
}

void Message::Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     const std::string& id) const {
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  // Deleting works per user and in two steps: the first call sets the user's delete flag, and a
  // call on a message already flagged removes his status. Neither step removes the message row,
  // which other receivers may still need.
  if (store_->MarkedDeleted(c, project, id, user_id)) {
    store_->RemoveStatus(c, project, id, user_id);
  } else {
    store_->SetFlag(c, project, {id}, user_id, store::Flag::kDelete, true);
  }
}

void Message::Restore(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id) const {
  // Clears the flag that the first step of Delete sets.
  store_->SetFlag(c, project, {id}, user_id, store::Flag::kDelete, false);
}

void Message::Read(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const {
  store_->SetFlag(c, project, {id}, user_id, store::Flag::kRead, true);
}

void Message::ReadBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::vector<std::string>& ids) const {
  // The whole list goes to the store in one SetFlag call, the same one Read makes with a single
  // id.
  store_->SetFlag(c, project, ids, user_id, store::Flag::kRead, true);
}

}  // namespace message::logic
