#include <boost/algorithm/string/trim.hpp>

#include "core/collection/logic.h"
#include "core/safezone/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace safezone::logic {

namespace {

constexpr int kDefaultZones = 256;
constexpr int64_t kSeedFailed = 120020016;

std::string ZoneName(int i) { return i <= 26 ? std::string(1, char('A' + i - 1)) : std::to_string(i); }

}  // namespace

std::vector<entity::Row> DefaultZones() {
  const auto& kind = entity::SafeZoneSchema();
  std::vector<entity::Row> zones;
  zones.reserve(kDefaultZones);
  for (int i = 1; i <= kDefaultZones; ++i) {
    zones.push_back(kind.ToEntity(json::object{{"id", crypto::NewObjectID()}, {"num", double(i)}, {"name", ZoneName(i)}}));
  }
  return zones;
}

SafeZone::SafeZone(std::shared_ptr<const store::SafeZone> store) : store_(std::move(store)) {}

void SafeZone::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  if (boost::algorithm::trim_copy(id).empty()) throw errors::NewResponseWithField(400, "id", 120010004, json::object(), "");
  if (store_->CountWithId(c, project, id) > 0) {
    throw errors::NewResponseWithField(400, "id", 120010005, json::object{{"id", id}}, "%s",
                                       format::Sprintf("编号[%s]已被占用", id));
  }
  const std::string name = json::TextAt(doc, "name");
  collection::logic::RefuseName(name, [&] { return store_->CountNameHolders(c, project, id, name); });
  store_->Create(c, project, doc);
}

void SafeZone::CheckChange(const ctx::Context& c, const std::string& project, const std::string& id,
                           const json::object& doc) const {
  const std::string name = json::TextAt(doc, "name");
  if (!name.empty()) {
    collection::logic::RefuseName(name, [&] { return store_->CountNameHolders(c, project, id, name); });
  }
  // A change of a zone that is not there would answer success and write nothing.
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
}

void SafeZone::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const {
  doc["id"] = id;
  CheckChange(c, project, id, doc);
  store_->Update(c, project, id, doc);
}

void SafeZone::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const {
  doc["id"] = id;
  CheckChange(c, project, id, doc);
  store_->Replace(c, project, id, doc);
}

json::object SafeZone::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return store_->Get(c, project, id).value_or(json::object());
}

Page SafeZone::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  if (store_->CountAll(c, project) == 0) {
    store_->PrepareTable(c, project);
    try {
      store_->InsertDefaults(c, project);
    } catch (...) {
      throw errors::Wrap400Err(std::current_exception(), kSeedFailed);
    }
  }
  store::Found found = store_->Query(c, project, std::move(option));
  return {found.count, std::move(found.docs)};
}

void SafeZone::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (!store_->Get(c, project, id)) throw errors::ErrNotFound;
  store_->Delete(c, project, id);
}

}  // namespace safezone::logic
