/*
 * Keeps upload progress in one database table that holds two sorts of row: chunk records, and a
 * marker row with the folder chosen by a prepare. Reads start from all rows of a user and hash and
 * are then narrowed in memory by status and folder. Writes first look for a row to reuse, then
 * insert or update through one shared path, which also widens an old column before its first
 * write. A caller names the folder first, then looks it up for each chunk it records.
 */
#include "core/media_library/chunks/store.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"

namespace media_library::chunks {

namespace {

constexpr const char* kTable = "media_library_file_chunk";
// The status of the record that keeps the folder a prepare named.
constexpr const char* kPrepared = "PREPARED";

// The database may hand a number back as signed, unsigned or floating point; a value of another
// type counts as 0.
int64_t IntOf(const entity::Row& row, std::string_view column) {
  const entity::Value& v = row.Get(column);
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const double* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return 0;
}

Chunk ChunkOf(const entity::Row& row) {
  Chunk c;
  c.id = row.Text("id");
  c.file_hash = row.Text("file_hash");
  c.chunk_name = row.Text("chunk_name");
  c.file_name = row.Text("file_name");
  c.status = row.Text("status");
  c.catalog = row.Text("catalog");
  c.chunk_num = IntOf(row, "chunk_num");
  c.start = IntOf(row, "start");
  c.end = IntOf(row, "end");
  c.total = IntOf(row, "total");
  c.index = IntOf(row, "index");
  return c;
}

}  // namespace

void Store::WidenOnce(const std::string& project) const {
  // Tables made before the chunk count took 32 bits held it in the smallest integer type:
  // widened once per project and process (a missing table has nothing to widen).
  static std::mutex mu;
  static std::set<std::string> widened;
  {
    std::lock_guard lock(mu);
    // The lock covers only the set, so the database work below does not hold up other projects.
    // The name goes in before the attempt, so a failed widening is logged and not tried again by
    // this process.
    if (!widened.insert(project).second) return;
  }
  try {
    entity::TableDesc stored = entity::MediaLibraryFileChunk().Table();
    for (entity::Column& col : stored.columns) {
      if (col.name != "chunk_num") continue;
      // The target keeps the column as the schema declares it, while the local copy is altered to
      // describe the old, narrow table.
      entity::Column to = col;
      col.type = entity::ColumnType::kInt8;
      // The column changes only when no stored value is counted as unconvertible.
      if (db_->CountUnconvertible(project, kTable, stored, to) == 0) db_->ChangeColumnKind(project, kTable, stored, to);
    }
  } catch (const std::exception& e) {
    logger::Debugf("切片表[%s]的chunk_num未加宽: %s", project, e.what());
  }
}

std::vector<Chunk> Store::Records(const ctx::Context& c, const std::string& project, const std::string& user,
                                 const std::string& hash) const {
  db::QueryOption q;
  q.filter = json::object{{"file_hash", hash}, {"user", user}};
  db::Holder rows{{}, &entity::MediaLibraryFileChunk().Table()};
  db_->FindFilter(c, project, kTable, std::move(q), &rows);
  std::vector<Chunk> out;
  for (const entity::Row& row : rows.rows) out.push_back(ChunkOf(row));
  return out;
}

std::vector<Chunk> Store::Query(const ctx::Context& c, const std::string& project, const std::string& user,
                                const std::string& catalog, const std::string& hash) const {
  std::vector<Chunk> out;
  for (Chunk& chunk : Records(c, project, user, hash)) {
    if (chunk.status != kPrepared && chunk.catalog == catalog) out.push_back(std::move(chunk));
  }
  // Callers take the last element's chunk_num and file name, so the order matters. Being stable,
  // the sort keeps records of the same index in the order they were read.
  std::stable_sort(out.begin(), out.end(), [](const Chunk& a, const Chunk& b) { return a.index < b.index; });
  return out;
}

// An empty `existing` inserts a row under a new id; otherwise the row with that id is updated and
// keeps it.
void Store::Write(const ctx::Context& c, const std::string& project, const std::string& user,
                  const std::string& existing, const Chunk& chunk, const std::string& status) const {
  WidenOnce(project);
  const entity::Schema& kind = entity::MediaLibraryFileChunk();
  entity::Row row = kind.NewRow();
  row.Set("id", existing.empty() ? crypto::NewObjectID() : existing);
  row.Set("file_hash", chunk.file_hash);
  row.Set("chunk_name", chunk.chunk_name);
  row.Set("file_name", chunk.file_name);
  row.Set("status", status);
  if (!chunk.catalog.empty()) row.Set("catalog", chunk.catalog);
  row.Set("chunk_num", chunk.chunk_num);
  row.Set("start", chunk.start);
  row.Set("end", chunk.end);
  row.Set("total", chunk.total);
  row.Set("index", chunk.index);
  row.Set("user", user);
  if (existing.empty()) {
    std::vector<db::Record> records{{std::move(row), &kind.Table()}};
    db_->Save(c, project, kTable, &records);
  } else {
    db_->UpdateByID(c, project, kTable, existing, db::Record{std::move(row), &kind.Table()});
  }
}

// The chunk's catalog must be set beforehand, because it is part of the search: WriteChunk fills
// it from CatalogOf. When two records share the index, the last one is updated.
void Store::Replace(const ctx::Context& c, const std::string& project, const std::string& user, Chunk chunk,
                    const std::string& status) const {
  std::string existing;
  for (const Chunk& stored : Query(c, project, user, chunk.catalog, chunk.file_hash)) {
    if (stored.index == chunk.index) existing = stored.id;
  }
  Write(c, project, user, existing, chunk, status);
}

void Store::Remove(const ctx::Context& c, const std::string& project, const std::string& user,
                   const std::string& catalog, const std::string& hash) const {
  // Query leaves out the marker row, so the remembered folder outlives the chunk records and an
  // upload can start again without a new prepare. Rows go one by one, so a failure midway leaves
  // the rest.
  for (const Chunk& stored : Query(c, project, user, catalog, hash)) db_->DeleteByID(c, project, kTable, stored.id);
}

// A failed read is treated as no earlier marker, so a new row is inserted; a failed write throws
// to the caller.
void Store::RememberCatalog(const ctx::Context& c, const std::string& project, const std::string& user,
                            const std::string& hash, const std::string& catalog) const {
  std::string existing;
  std::vector<Chunk> records;
  try {
    records = Records(c, project, user, hash);
  } catch (const std::exception& e) {
    logger::Debugf("切片表[%s]未读到: %s", project, e.what());  // a missing table: made by the write
  }
  for (const Chunk& stored : records) {
    if (stored.status == kPrepared) existing = stored.id;
  }
  Chunk folder;
  folder.file_hash = hash;
  folder.catalog = catalog;
  // Validate refuses a negative index, so no client chunk can share this one.
  folder.index = -1;
  Write(c, project, user, existing, folder, kPrepared);
}

// An empty string is a remembered folder with no name, distinct from nullopt, which means no
// marker row was found.
std::optional<std::string> Store::CatalogOf(const ctx::Context& c, const std::string& project,
                                            const std::string& user, const std::string& hash) const {
  for (const Chunk& stored : Records(c, project, user, hash)) {
    if (stored.status == kPrepared) return stored.catalog;
  }
  return std::nullopt;
}

}  // namespace media_library::chunks
