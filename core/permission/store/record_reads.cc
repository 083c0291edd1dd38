/*
 * Reads rows through the SQL client and answers them in the shape the permission logic wants.
 * Model records are read without a table description and turned into JSON documents value by
 * value, with nested JSON recovered from its text. Dashboard rows are read with their schema's
 * description and stay entity rows. Both adapters share ownership of the client and keep no other
 * state between calls.
 */
#include "core/permission/store/record_reads.h"

#include <stdexcept>
#include <variant>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace permission::store {

json::object RecordDoc(const entity::Row& row) {
  json::object doc;
  // The stored kind decides the JSON kind, and a value of none of the kinds tested below leaves
  // its column out of the document.
  for (const auto& [column, value] : row.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      // Only the first character is tested, so "[1,2]" becomes a list, while "12" stays a text
      // though it would parse as a number.
      if (!text->empty() && (text->front() == '[' || text->front() == '{')) {
        try {
          doc[column] = json::Parse(*text);
          // Skips the plain-text assignment below, which would overwrite the decoded value. When
          // parsing throws, as for "[draft", control falls through to that assignment and the text
          // is kept.
          continue;
        } catch (const std::exception&) {
        }
      }
      doc[column] = *text;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      doc[column] = *b;
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      doc[column] = *i;
    } else if (const auto* d = std::get_if<double>(&value)) {
      doc[column] = *d;
    } else if (entity::IsNull(value)) {
      doc[column] = nullptr;
    }
  }
  return doc;
}

std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& table, db::QueryOption q) {
  db::Holder holder;
  db.FindFilter(c, project, table, std::move(q), &holder);
  std::vector<json::object> docs;
  docs.reserve(holder.rows.size());
  for (const auto& row : holder.rows) docs.push_back(RecordDoc(row));
  return docs;
}

namespace {

class StoredRows : public logic::StoredRecords {
 public:
  explicit StoredRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  db::QueryOption option) const override {
    return ReadDocs(*db_, c, project, table_id, std::move(option));
  }

 private:
  std::shared_ptr<db::Client> db_;
};

class DashboardRows : public logic::DashboardReads {
 public:
  explicit DashboardRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                 db::QueryOption option) const override {
    const entity::Schema& kind = entity::DashboardSchema();
    db::Holder holder;
    // The holder keeps a bare pointer, so the schema's table description has to outlive the read.
    holder.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(option), &holder);
    // The rows are a member of a local, which a plain return would copy; the move avoids that.
    return std::move(holder.rows);
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<logic::StoredRecords> NewStoredRows(std::shared_ptr<db::Client> db) {
  return std::make_shared<StoredRows>(std::move(db));
}

std::shared_ptr<logic::DashboardReads> NewDashboardReads(std::shared_ptr<db::Client> db) {
  return std::make_shared<DashboardRows>(std::move(db));
}

}  // namespace permission::store
