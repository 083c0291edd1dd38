/*
 * Reads and writes the records through the database client and joins each record's creator from
 * the users table. A record keeps its creator as an id; a single read fetches that user by id,
 * while a list fetches the users of all its rows in one second query, and only if the projection
 * asked for the creator. Writes wrap the row with its table and pass it on without permission or
 * name checks, which the caller must have made before.
 */
#include "core/timeseries/data_record/store.h"

#include <string_view>

#include "core/frame/errors.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/steps.h"

namespace timeseries::data_record::store {

namespace {

constexpr std::string_view kCreator = "creator";
constexpr std::string_view kCreatorPrefix = "creator.";

const entity::Schema& Kind() { return entity::DataRecordSchema(); }
const entity::Schema& Users() { return entity::UserSchema(); }

// Moves the option's "creator" keys into the projection of the creator read, which holds
// none of the user's secrets. Empty when the option names no creator.
json::object TakeCreatorProjection(json::object& project) {
  json::object creator;
  // The loop moves on by itself: kept keys advance the iterator, taken ones are erased and the
  // iterator from the erase is used. The key is a view into the entry, so it is not touched after
  // that.
  for (auto it = project.begin(); it != project.end();) {
    const std::string_view key = it->key();
    if (key != kCreator && !key.starts_with(kCreatorPrefix)) {
      ++it;
      continue;
    }
    if (key.starts_with(kCreatorPrefix)) {
      const std::string_view field = key.substr(kCreatorPrefix.size());
      // The two secret fields are dropped silently. The keys "creator.name" and "creator.password"
      // leave a user projection of id and name.
      if (field != "password" && field != "oldPwdList") creator[field] = it->value();
    }
    // The id is needed to match users to records, so it is added even when the option named just
    // "creator" or one other field.
    creator["id"] = 1;
    creator["name"] = 1;
    it = project.erase(it);
  }
  // The record's own reference goes back into the projection after the loop, which would otherwise
  // take it out again.
  if (!creator.empty()) project[kCreator] = 1;
  return creator;
}

}  // namespace

DataRecord::DataRecord(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

int64_t DataRecord::CountNameHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                                     const std::string& name, const std::string& type) const {
  db::QueryOption q;
  // Leaves out the record being written, so that it does not conflict with its own name. An empty
  // type adds no condition and counts the name under every type.
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
  if (!type.empty()) q.filter["type"] = type;
  return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
}

Found DataRecord::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  // Has to run before the option is moved into the query, since it removes the "creator." keys
  // that belong to the users table.
  const json::object creator_project = TakeCreatorProjection(option.project);
  option.project["id"] = 1;
  option.project["name"] = 1;
  db::Holder h;
  h.type = &Kind().Table();
  Found out;
  out.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
  out.rows = std::move(h.rows);
  // Nobody asked for the creator, so the users table is not read.
  if (creator_project.empty()) return out;

  // Several records of one creator put the same id in the list more than once, which does not
  // change what "$in" matches.
  json::array ids;
  for (const auto& row : out.rows) {
    const std::string id = row.Text(kCreator);
    if (!id.empty()) ids.emplace_back(id);
  }
  if (ids.empty()) return out;
  db::QueryOption users;
  users.filter = json::object{{"id", json::object{{"$in", std::move(ids)}}}};
  users.project = creator_project;
  db::Holder found;
  found.type = &Users().Table();
  // A failure of this second read gets its own code, so it can be told from a failure to read the
  // records.
  errors::WithCode(frame::codes::kUsersUnread,
                   [&] { db_->FindFilter(c, project, Users().TableName(), std::move(users), &found); });
  // A row whose creator is not among the users found is left without a joined user, and the list
  // still succeeds.
  for (auto& row : out.rows) {
    const std::string id = row.Text(kCreator);
    for (const auto& user : found.rows) {
      if (user.Text("id") == id) row.SetRelated(kCreator, user);
    }
  }
  return out;
}

std::optional<entity::Row> DataRecord::Get(const ctx::Context& c, const std::string& project,
                                           const std::string& id) const {
  entity::Row row;
  // No row is an empty result and not an error here; the logic decides what to answer.
  if (!db_->FindByID(c, project, Kind().TableName(), id, &row, &Kind().Table())) return std::nullopt;
  const std::string creator_id = row.Text(kCreator);
  if (creator_id.empty()) return row;
  entity::Row creator;
  // A creator removed since reads as its id alone, so the record stays readable and removable.
  if (!db_->FindByID(c, project, Users().TableName(), creator_id, &creator, &Users().Table())) {
    creator = Users().NewRow();
    creator.Set("id", creator_id);
  }
  row.SetRelated(kCreator, std::move(creator));
  return row;
}

// The client saves lists of records, so the single row is wrapped in a vector of one.
void DataRecord::Create(const ctx::Context& c, const std::string& project, entity::Row row) const {
  std::vector<db::Record> rows{{std::move(row), &Kind().Table()}};
  db_->Save(c, project, Kind().TableName(), &rows);
}

void DataRecord::Update(const ctx::Context& c, const std::string& project, entity::Row row) const {
  db::Record r{std::move(row), &Kind().Table()};
  db_->UpdateModel(c, project, Kind().TableName(), r);
}

void DataRecord::Replace(const ctx::Context& c, const std::string& project, entity::Row row) const {
  db::Record r{std::move(row), &Kind().Table()};
  db_->ReplaceModel(c, project, Kind().TableName(), r);
}

void DataRecord::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, Kind().TableName(), id);
}

}  // namespace timeseries::data_record::store
