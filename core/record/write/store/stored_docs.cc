/*
 * Writes documents straight to a table by column name, without a model layout to type them. Each
 * one becomes an untyped db::Record, its values converted by LooseValue, and goes to the client
 * that layouts_ holds. The batch forms run in one transaction and pass what is thrown to Fail; the
 * single-record forms let the client's exception through as it is.
 */
#include "core/record/write/store/stored_docs.h"

#include "core/record/write/store.h"
#include "core/record/write/store/statements.h"
#include "lib/db/client.h"

namespace record::write::store {

namespace {

db::Record Columns(const json::object& doc) {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  return r;
}

}  // namespace

void StoredDocs::Save(const ctx::Context& c, const std::string& project, const std::string& table,
                      const json::object& doc) const {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  std::vector<db::Record> records{std::move(r)};
  layouts_.db().Save(c, project, table, &records);
}

void StoredDocs::UpdateByID(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& id, const json::object& doc) const {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  layouts_.db().UpdateByID(c, project, table, db::Param(id), r);
}

void StoredDocs::SaveDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                          const std::vector<json::object>& docs) const {
  if (docs.empty()) return;
  try {
    layouts_.db().Transaction([&](db::SimpleClient& tx) {
      for (const auto& doc : docs) {
        // One Create per document, so documents of a batch may carry different keys; an exception
        // from one ends the transaction for all of them.
        std::vector<db::Record> one{Columns(doc)};
        tx.Create(c, project, table, &one);
      }
    });
  } catch (...) {
    Fail(std::current_exception());
  }
}

void StoredDocs::UpdateDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::vector<json::object>& docs) const {
  try {
    layouts_.db().Transaction([&](db::SimpleClient& tx) {
      for (const auto& doc : docs) {
        const json::value* id = doc.if_contains("id");
        // A document without a text id is skipped silently and the rest still go on: of
        // {"id":"a","n":1}, {"n":2} and {"id":7} only the first is written.
        if (!id || !id->is_string()) continue;
        tx.Update(c, project, table, db::Param(std::string(id->get_string())), Columns(doc));
      }
    });
  } catch (...) {
    Fail(std::current_exception());
  }
}

int64_t StoredDocs::DeleteIDs(const ctx::Context& c, const std::string& project, const std::string& table,
                              const std::vector<std::string>& ids) const {
  if (ids.empty()) return 0;
  int64_t removed = 0;
  try {
    layouts_.db().Transaction([&](db::SimpleClient& tx) {
      // The body may run again when the transaction is retried, so the count starts over here:
      // parts removing 3 and 2 rows answer 5, where a second run without this would answer 10.
      removed = 0;
      InParts(ids, [&](const json::array& list) {
        removed += tx.DeleteFilter(c, project, table, Filter({{"id", list}}));
      });
    });
  } catch (...) {
    Fail(std::current_exception());
  }
  return removed;
}

void StoredDocs::ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::string& id, const json::object& doc) const {
  layouts_.db().ReplaceByID(c, project, table, db::Param(id), Columns(doc));
}

void StoredDocs::DeleteByID(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& id) const {
  // Unlike DeleteIDs, this answers no count and does not go through Fail.
  layouts_.db().Transaction([&](db::SimpleClient& tx) { tx.DeleteByID(c, project, table, db::Param(id)); });
}

}  // namespace record::write::store
