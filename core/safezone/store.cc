#include "core/safezone/store.h"

#include "core/safezone/logic.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace safezone::store {

namespace {

const entity::Schema& Kind() { return entity::SafeZoneSchema(); }

}  // namespace

SafeZone::SafeZone(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

int64_t SafeZone::CountWithId(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
}

int64_t SafeZone::CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                                   const std::string& name) const {
  db::QueryOption q;
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
  return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
}

int64_t SafeZone::CountAll(const ctx::Context& c, const std::string& project) const {
  return db_->Count(c, project, Kind().TableName(), {}, &Kind().Table());
}

void SafeZone::PrepareTable(const ctx::Context& c, const std::string& project) const {
  db_->CreateDB(project);
  db_->UpdateTable(c, project, Kind().TableName(), Kind().Table());
}

void SafeZone::InsertDefaults(const ctx::Context& c, const std::string& project) const {
  std::vector<db::Record> rows;
  for (auto& row : logic::DefaultZones()) rows.push_back({std::move(row), &Kind().Table()});
  db_->Transaction([&](db::SimpleClient& tx) { tx.Create(c, project, Kind().TableName(), &rows); });
}

Found SafeZone::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  option.project["id"] = 1;
  option.project["name"] = 1;
  db::Holder h;
  h.type = &Kind().Table();
  Found out;
  out.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
  out.docs.reserve(h.rows.size());
  for (const auto& row : h.rows) out.docs.push_back(Kind().FromEntity(row));
  return out;
}

std::optional<json::object> SafeZone::Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const {
  entity::Row row;
  if (!db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table())) return std::nullopt;
  return Kind().FromEntity(row);
}

void SafeZone::Create(const ctx::Context& c, const std::string& project, const json::object& doc) const {
  std::vector<db::Record> rows{{Kind().ToEntity(doc), &Kind().Table()}};
  db_->Save(c, project, Kind().TableName(), &rows);
}

void SafeZone::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) const {
  db::Record r{Kind().ToEntity(doc), &Kind().Table()};
  r.row.Set("id", id);
  db_->UpdateModel(c, project, Kind().TableName(), r);
}

void SafeZone::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc) const {
  db::Record r{Kind().ToEntity(doc), &Kind().Table()};
  r.row.Set("id", id);
  db_->ReplaceModel(c, project, Kind().TableName(), r);
}

void SafeZone::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, Kind().TableName(), id);
}

}  // namespace safezone::store
