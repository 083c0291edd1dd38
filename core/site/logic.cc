#include "core/collection/logic.h"
#include "core/site/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"

namespace site::logic {

Site::Site(std::shared_ptr<store::Site> store) : store_(std::move(store)) {}

void Site::CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                     const std::string& name) const {
  collection::logic::RefuseName(name, [&] { return store_->CountName(c, project, id, name); });
}

void Site::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  CheckName(c, project, json::TextAt(doc, "id"), json::TextAt(doc, "name"));
  store_->Create(c, project, doc);
}

void Site::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                  json::object doc) const {
  doc["id"] = id;
  if (const std::string name = json::TextAt(doc, "name"); !name.empty()) CheckName(c, project, id, name);
  store_->Update(c, project, id, doc);
}

void Site::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                   json::object doc) const {
  doc["id"] = id;
  if (const std::string name = json::TextAt(doc, "name"); !name.empty()) CheckName(c, project, id, name);
  const auto stored = store_->Get(c, project, id);
  if (!stored) throw errors::ErrNotFound;
  store_->Replace(c, project, id, doc, *stored);
}

json::object Site::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return store_->Get(c, project, id).value_or(json::object());
}

Page Site::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  RewriteFilter(option);
  store::Found found = store_->Query(c, project, std::move(option));
  return {found.count, std::move(found.docs)};
}

void Site::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  store_->Delete(c, project, id);
}

}  // namespace site::logic
