#include "core/oauth_app/store.h"

#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace oauth_app::store {

namespace {

const entity::Schema& Kind() { return entity::OauthAppSchema(); }

}  // namespace

OauthApp::OauthApp(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key)
    : db_(std::move(db)), key_(key ? std::move(key) : std::make_shared<const entity::CredentialKey>()) {}

int64_t OauthApp::CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                                   const std::string& name) const {
  db::QueryOption q;
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
  return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
}

Found OauthApp::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  option.project["id"] = 1;
  option.project["name"] = 1;
  // The secret leaves only through the read of one application.
  option.project.erase("clientsecret");
  db::Holder h;
  h.type = &Kind().Table();
  Found out;
  out.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
  out.docs.reserve(h.rows.size());
  for (auto& row : h.rows) {
    row.Set("clientsecret", entity::Value());
    out.docs.push_back(Kind().FromEntity(row, *key_));
  }
  return out;
}

std::optional<json::object> OauthApp::Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const {
  entity::Row row;
  if (!db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table())) return std::nullopt;
  return Kind().FromEntity(row, *key_);
}

void OauthApp::Create(const ctx::Context& c, const std::string& project, const json::object& doc) const {
  std::vector<db::Record> rows{{Kind().ToEntity(doc, *key_), &Kind().Table()}};
  db_->Save(c, project, Kind().TableName(), &rows);
}

void OauthApp::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) const {
  db::Record r{Kind().ToEntity(doc, *key_), &Kind().Table()};
  r.row.Set("id", id);
  db_->UpdateModel(c, project, Kind().TableName(), r);
}

void OauthApp::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc) const {
  db::Record r{Kind().ToEntity(doc, *key_), &Kind().Table()};
  r.row.Set("id", id);
  db_->ReplaceModel(c, project, Kind().TableName(), r);
}

void OauthApp::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, Kind().TableName(), id);
}

}  // namespace oauth_app::store
