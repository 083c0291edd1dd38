/*
 * Writes documents straight into a record table for callers that need only storage: each function
 * has the table checked by CheckStorageTable, then hands the document to the store's docs(). The
 * single-record writes go through Logged, which logs a failure with its record and passes it on.
 * Creates settle the ids before the write, so they can answer them without reading anything back.
 * The filtered delete is the one flow that loads a model, since its filter has to be checked
 * against that model's columns first.
 */
#include "core/record/write/storage_only.h"

#include <functional>

#include "core/record/query/filter/query_check.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/log/logger.h"

namespace record::write::logic {

namespace {

// The store's write of one record; a failure is logged with the record it was for.
void Logged(const char* verb, const std::string& project, const std::string& table, const std::string& id,
            const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& e) {
    logger::Warnf("数据库%s项目 %s 表 %s 记录(%s)失败:%s", verb, project, table, id, e.what());
    // A bare rethrow keeps the exception's own type, so callers can still tell a response error
    // from others; throwing e would cut it down to std::exception.
    throw;
  }
}

}  // namespace

// The document is taken by value, so an id added here does not show in the caller's copy. A
// missing id and a null id are treated alike: {"name": "a"} and {"name": "a", "id": null} both get
// a fresh id, which is stored and answered as InsertedID.
json::object CreateByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                        json::object doc) {
  p.scope.CheckStorageTable(c, project, table);
  std::string id;
  json::value* v = doc.if_contains("id");
  if (!v || v->is_null()) {
    id = crypto::NewObjectID();
    doc["id"] = id;
  } else {
    id = RecordID(doc);
  }
  Logged("存储", project, table, id, [&] { p.deps.store->docs().Save(c, project, table, doc); });
  return json::object{{"InsertedID", id}};
}

// The id argument picks the record; an id inside doc is neither read nor compared here.
void UpdateByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                const std::string& id, const json::object& doc) {
  p.scope.CheckStorageTable(c, project, table);
  Logged("修改", project, table, id, [&] { p.deps.store->docs().UpdateByID(c, project, table, id, doc); });
}

void ReplaceByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                 const std::string& id, const json::object& doc) {
  p.scope.CheckStorageTable(c, project, table);
  Logged("替换", project, table, id, [&] { p.deps.store->docs().ReplaceByID(c, project, table, id, doc); });
}

void DeleteByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                const std::string& id) {
  p.scope.CheckStorageTable(c, project, table);
  Logged("删除", project, table, id, [&] { p.deps.store->docs().DeleteByID(c, project, table, id); });
}

int64_t DeleteManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                       db::QueryOption option) {
  p.scope.CheckStorageTable(c, project, table);
  // The table may be an archive copy, so the model is looked up by ModelOfTable and not by the
  // table's own name. A model that is not found counts as an empty definition.
  const json::object model =
      p.models.Model(c, project, ModelOfTable(table), {"schema", "function"}).value_or(json::object());
  // Another service's filter passes the record queries' check: no unchecked name or
  // operator reaches the statement.
  record::query::logic::CheckQuery(option, *p.deps.store->RecordLayout(project, model),
                                   record::query::logic::ReadFields(model), p.deps.store->db().dialect());
  // The ids are fixed here and the delete goes by them, so a record that comes to match the filter
  // afterwards stays. A refused filter or a failed read throws before the try below and is not
  // logged here.
  const std::vector<std::string> ids = p.deps.store->reads().SelectIds(c, project, table, model, option, {});
  try {
    return p.deps.store->docs().DeleteIDs(c, project, table, ids);
  } catch (const std::exception& e) {
    logger::Warnf("数据库批量删除项目 %s 表 %s 记录失败:%s", project, table, e.what());
    throw;
  }
}

// The answered ids stand in the order of the documents: [{"id": "a"}, {"name": "b"}] gives "a" and
// then the new id. They are collected before the save, and a failed save throws instead of
// answering them.
json::object SaveManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                          std::vector<json::object> docs) {
  p.scope.CheckStorageTable(c, project, table);
  json::array ids;
  for (auto& doc : docs) {
    const json::value* v = doc.if_contains("id");
    if (!v || v->is_null()) doc["id"] = crypto::NewObjectID();
    ids.push_back(json::value(RecordID(doc)));
  }
  try {
    p.deps.store->docs().SaveDocs(c, project, table, docs);
  } catch (const std::exception& e) {
    logger::Warnf("数据库批量存储记录失败:%s", e.what());
    throw;  // none of the ids was stored
  }
  return json::object{{"InsertedIDs", std::move(ids)}};
}

// The answer is the number of documents handed in, not a count of rows the statements changed.
int64_t UpdateManyByDB(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                       const std::vector<json::object>& docs) {
  p.scope.CheckStorageTable(c, project, table);
  p.deps.store->docs().UpdateDocs(c, project, table, docs);
  return static_cast<int64_t>(docs.size());
}

}  // namespace record::write::logic
