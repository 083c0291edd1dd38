/*
 * Reads a project's department-type tables and the records kept in one of them, both through a
 * shared database client. GetDeptTypeTable selects the table definitions by their "function", and
 * ReadRecords then takes a table's id as the name of the table to query. Callers work with the
 * DeptTables interface they get from NewDeptTables, since the class itself is local to this code.
 */
#include "core/user/store.h"
#include "core/user/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

using namespace support;

namespace {

class StoredDeptTables : public DeptTables {
 public:
  explicit StoredDeptTables(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const override {
    const auto& kind = entity::TableSchema();
    std::vector<json::object> out;
    for (const auto& row : ReadKind(*db_, c, project, kind, Where("function", json::object{{"$regex", "dataAuth"}}),
                                    json::object{{"schema", 1}, {"id", 1}, {"title", 1}})) {
      json::object doc = kind.FromEntity(row);
      json::object kept;
      for (const char* key : {"id", "title", "schema"}) {
        // A member the definition lacks stays absent instead of becoming null, so callers must
        // test for it.
        if (const json::value* v = doc.if_contains(key)) kept[key] = *v;
      }
      out.push_back(std::move(kept));
    }
    return out;
  }

  std::vector<json::object> ReadRecords(const ctx::Context& c, std::string_view project, std::string_view table_id,
                                        const std::vector<std::string>& ids,
                                        const json::object& projection) const override {
    // Read whole rows and keep the projected keys: a model's table need not have every
    // projected column.
    db::QueryOption q;
    // An id without a row yields no entry, so the result can be shorter than `ids` and must not be
    // matched to it by position.
    q.filter = Where("id", TextList(ids));
    db::Holder h;
    db_->FindFilter(c, project, table_id, std::move(q), &h);
    std::vector<json::object> out;
    for (const auto& row : h.rows) {
      json::object all = RowMap(row), kept;
      // Only the projection's keys count here; their values are not looked at.
      for (const auto& [key, value] : projection) {
        if (const json::value* v = all.if_contains(key)) kept[key] = *v;
      }
      out.push_back(std::move(kept));
    }
    return out;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<DeptTables> NewDeptTables(std::shared_ptr<db::Client> db) {
  return std::make_shared<StoredDeptTables>(std::move(db));
}

}  // namespace user::store
