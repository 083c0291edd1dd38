#include <boost/algorithm/string/trim.hpp>

#include "core/collection/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"

namespace collection {

void CheckNamed(const Description& d, const store::Collection& store, const ctx::Context& c,
                const std::string& project, Write write, const std::string& id, json::object& doc) {
  const std::string name = json::TextAt(doc, "name");
  const bool always = write == Write::kCreate || (write == Write::kReplace && d.variant == Variant::kOwn);
  if (!always && name.empty()) return;
  logic::RefuseName(name, [&] { return store.CountHolders(c, project, id, "name", name); });
}

namespace logic {

void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field) {
  if (boost::algorithm::trim_copy(name).empty()) {
    throw errors::NewResponseWithField(400, field, 120010002, json::object(), "");
  }
  if (count_holders() > 0) {
    throw errors::NewResponseWithField(400, field, 120010003, json::object(), "%s",
                                       format::Sprintf("名称[%s]已被占用", name));
  }
}

Collection::Collection(const Description& description, std::shared_ptr<store::Collection> store)
    : d_(description), store_(std::move(store)) {}

void Collection::Create(const ctx::Context& c, const std::string& project, json::object& doc) const {
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  d_.check(d_, *store_, c, project, Write::kCreate, id, doc);
  store_->Create(c, project, doc);
}

void Collection::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                        json::object doc) const {
  doc["id"] = id;
  d_.check(d_, *store_, c, project, Write::kUpdate, id, doc);
  store_->Update(c, project, id, doc);
}

void Collection::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                         json::object doc) const {
  doc["id"] = id;
  d_.check(d_, *store_, c, project, Write::kReplace, id, doc);
  store_->Replace(c, project, id, doc);
}

json::object Collection::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  try {
    return store_->Get(c, project, id).value_or(json::object());
  } catch (const errors::ResponseError& e) {
    if (d_.missing_reads_empty && e.code() == errors::ErrNotFound.code()) return {};
    throw;
  }
}

Page Collection::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Found found = store_->Query(c, project, std::move(option));
  return {found.count, std::move(found.docs)};
}

void Collection::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (d_.variant == Variant::kShared && !store_->Get(c, project, id)) throw errors::ErrNotFound;
  store_->Delete(c, project, id);
}

}  // namespace logic
}  // namespace collection
