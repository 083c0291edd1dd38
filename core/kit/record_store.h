// The store kit of the small record-keeping domains: one table of one record kind in the
// project's database, read and written as documents (or as rows, for a kind whose logic
// converts them itself). A domain's store derives from it, names its kind and shape, and
// adds only what differs (a join, a seeding, a transaction of its own), overriding the
// document reads and writes where its own differ.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
struct Record;
}  // namespace db
namespace entity {
class CredentialKey;
class Schema;
}  // namespace entity

namespace kit {

// A page of a list: all matches when the option sets "withCount" (else 0), and the page.
struct RecordPage {
  int64_t count = 0;
  std::vector<json::object> docs;
};

struct RowPage {
  int64_t count = 0;  // as RecordPage's
  std::vector<entity::Row> rows;
};

// What sets a table apart from the plain one: `TableShape().List({"name"}).Hide({"secret"})`.
struct TableShape {
  // Projected on every list, beside "id".
  std::vector<std::string> listed;
  // Never read by a list, whatever it projects (a secret, an internal key).
  std::vector<std::string> unlisted;
  // Never written by a row write, so that the stored value (or the column's default) stays:
  // a creation time.
  std::vector<std::string> unwritten;
  // The key of the kind's credential columns; none: the kind has no secret.
  std::shared_ptr<const entity::CredentialKey> key;

  TableShape& List(std::vector<std::string> keys) { return listed = std::move(keys), *this; }
  TableShape& Hide(std::vector<std::string> keys) { return unlisted = std::move(keys), *this; }
  TableShape& KeepStored(std::vector<std::string> keys) { return unwritten = std::move(keys), *this; }
  TableShape& Encrypt(std::shared_ptr<const entity::CredentialKey> k) { return key = std::move(k), *this; }
};

// The distinct texts of the column that are not empty, in row order: the ids a page's
// relation reads.
std::vector<std::string> DistinctTexts(const std::vector<entity::Row>& rows, std::string_view column);
// A user row as a store attaches it to another record: without its password and old ones.
void DropUserSecrets(entity::Row& user);

class RecordTable {
 public:
  RecordTable(std::shared_ptr<db::Client> db, const entity::Schema& kind, TableShape shape = {});
  virtual ~RecordTable() = default;

  const entity::Schema& kind() const { return *kind_; }

  // Records holding `value` in `column` under another id than `id`; a project without the
  // table has none.
  int64_t CountHolders(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view column,
                       std::string_view value) const;
  int64_t CountNameHolders(const ctx::Context& c, std::string_view project, std::string_view id,
                           std::string_view name) const {
    return CountHolders(c, project, id, "name", name);
  }
  // Records the filter selects (all of them for an empty one).
  int64_t Count(const ctx::Context& c, std::string_view project, json::object filter = {}) const;

  // The documents the option selects, with the shape's projection; a project without the
  // table reads none.
  virtual RecordPage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const;
  // None for an id no record has; a project without the table is 100030002.
  virtual std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                          std::string_view id) const;
  virtual void Create(const ctx::Context& c, std::string_view project, const json::object& doc) const;
  // Writes what the document sets.
  virtual void Update(const ctx::Context& c, std::string_view project, std::string_view id,
                      const json::object& doc) const;
  // Writes every column; stores a new record when none has the id.
  virtual void Replace(const ctx::Context& c, std::string_view project, std::string_view id,
                       const json::object& doc) const;
  virtual void Delete(const ctx::Context& c, std::string_view project, std::string_view id) const;

  // The same reads and writes on rows of the kind.
  RowPage QueryRows(const ctx::Context& c, std::string_view project, db::QueryOption option) const;
  std::optional<entity::Row> GetRow(const ctx::Context& c, std::string_view project, std::string_view id) const;
  void CreateRow(const ctx::Context& c, std::string_view project, entity::Row row) const;
  // The row's id names the record.
  void UpdateRow(const ctx::Context& c, std::string_view project, entity::Row row) const;
  void ReplaceRow(const ctx::Context& c, std::string_view project, entity::Row row) const;

  entity::Row ToRow(const json::object& doc) const;
  json::object ToDoc(const entity::Row& row) const;

 protected:
  db::Client& db() const { return *db_; }
  const std::shared_ptr<db::Client>& db_ptr() const { return db_; }

 private:
  db::Record Written(entity::Row row) const;

  std::shared_ptr<db::Client> db_;
  const entity::Schema* kind_;
  TableShape shape_;
};

// The row writes of a store face whose logic converts its rows itself.
class RowWrites {
 public:
  virtual ~RowWrites() = default;

  virtual void Create(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  // Writes the row's set columns on the record of its id; an unknown id changes nothing.
  virtual void Update(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  // Writes every column, inserting when no record has the id.
  virtual void Replace(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  virtual void Delete(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
};

// RowWrites over one table, for the store of a face `Face` that derives from it.
template <class Face>
class RowTableStore : public Face {
 public:
  RowTableStore(std::shared_ptr<db::Client> db, const entity::Schema& kind, TableShape shape = {})
      : table_(std::move(db), kind, std::move(shape)) {}

  void Create(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    table_.CreateRow(c, project, std::move(row));
  }
  void Update(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    table_.UpdateRow(c, project, std::move(row));
  }
  void Replace(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    table_.ReplaceRow(c, project, std::move(row));
  }
  void Delete(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    table_.Delete(c, project, id);
  }

 protected:
  const RecordTable& table() const { return table_; }

 private:
  RecordTable table_;
};

}  // namespace kit
