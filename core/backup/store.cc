#include "core/backup/store.h"

#include <algorithm>
#include <set>

#include "lib/db/client.h"
#include "lib/db/snapshot.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/entity/table.h"

namespace backup::store {

std::string KeyOf(const entity::TableDesc& layout) {
  for (const auto& column : layout.columns) {
    if (column.primary_key) return column.name;
  }
  return "id";
}

namespace {

json::value KeyValue(const entity::Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return json::value(*text);
  if (const auto* i = std::get_if<int64_t>(&v)) return json::value(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return json::value(*u);
  return nullptr;
}

json::array Keys(const std::vector<entity::Row>& rows, const std::string& key) {
  json::array out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(KeyValue(row.Get(key)));
  return out;
}

std::vector<db::Record> AsRecords(std::vector<entity::Row> rows, const entity::TableDesc* layout) {
  std::vector<db::Record> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back({std::move(row), layout});
  return out;
}

}  // namespace

void RestoreWriter::Clear(const Table& table, const json::object& only) {
  db::QueryOption every;
  every.filter = json::object{{KeyOf(*table.layout), json::object{{"$ne", nullptr}}}};
  for (const auto& member : only) every.filter[member.key()] = member.value();
  tx_.DeleteFilter(c_, project_, table.name, std::move(every));
}

std::vector<entity::Row> RestoreWriter::Read(const Table& table, json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder h;
  h.type = table.layout.get();
  tx_.FindMany(c_, project_, table.name, std::move(q), &h);
  return std::move(h.rows);
}

void RestoreWriter::Mark(const std::string& job, const std::string& folder) {
  const entity::Schema& kind = entity::BackupSchema();
  entity::Row row = kind.NewRow();
  row.Set("id", job);
  row.Set("path", folder);
  tx_.Update(c_, project_, kind.TableName(), job, db::Record{std::move(row), &kind.Table()});
}

void RestoreWriter::Write(const Table& table, Rule rule, std::vector<entity::Row> rows) {
  if (rows.empty()) return;
  const std::string key = KeyOf(*table.layout);
  if (rule == Rule::kReplace) {
    tx_.Replace(c_, project_, table.name, AsRecords(std::move(rows), table.layout.get()));
    return;
  }
  if (rule == Rule::kCreateMissing) {
    db::QueryOption held;
    held.filter = json::object{{key, json::object{{"$in", Keys(rows, key)}}}};
    held.project = json::object{{key, 1}};
    db::Holder h;
    h.type = table.layout.get();
    tx_.FindMany(c_, project_, table.name, std::move(held), &h);
    std::vector<json::value> seen;
    for (const auto& row : h.rows) seen.push_back(KeyValue(row.Get(key)));
    std::erase_if(rows, [&](const entity::Row& row) {
      return std::find(seen.begin(), seen.end(), KeyValue(row.Get(key))) != seen.end();
    });
    if (rows.empty()) return;
  }
  auto records = AsRecords(std::move(rows), table.layout.get());
  tx_.Create(c_, project_, table.name, &records);
}

void Tables::Export(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables,
                    size_t page, const PageSink& sink, const std::function<void()>& between) const {
  db::ReadSnapshot(*db_, [&](db::SimpleClient& tx) {
    // A table made after this list holds no row the snapshot sees.
    const std::vector<std::string> names = db::TableNames(*db_, project);
    const std::set<std::string, std::less<>> held(names.begin(), names.end());
    for (const Table& table : tables) {
      if (held.count(table.name) == 0) continue;
      const std::string key = KeyOf(*table.layout);
      std::optional<json::value> after;
      while (true) {
        between();
        db::QueryOption q;
        q.limit = static_cast<int64_t>(page);
        q.sort = json::object{{key, 1}};
        if (after) q.filter = json::object{{key, json::object{{"$gt", *after}}}};
        db::Holder h;
        h.type = table.layout.get();
        tx.FindMany(c, project, table.name, std::move(q), &h);
        if (h.rows.empty()) break;
        after = KeyValue(h.rows.back().Get(key));
        const bool last = h.rows.size() < page;
        sink(table, h.rows);
        if (last) break;
      }
    }
  });
}

void Tables::Prepare(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables) const {
  db_->CreateDB(project);
  for (const Table& table : tables) db_->UpdateTable(c, project, table.name, *table.layout);
}

void Tables::Restore(const ctx::Context& c, const std::string& project,
                     const std::function<void(RestoreWriter&)>& write) const {
  db_->Transaction([&](db::SimpleClient& tx) {
    RestoreWriter w(tx, c, project);
    write(w);
  });
}

}  // namespace backup::store
