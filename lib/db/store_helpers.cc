/*
 * Steps a store takes around the client: rows of a fixed kind are read and written under the table
 * description the kind carries, and a filter of one column selects them. ReplaceKindRowsOf joins a
 * delete by such a filter with CreateKind, so the two take effect together only when the caller
 * passes a transaction.
 */
#include "lib/db/store_helpers.h"

#include <utility>

#include "lib/db/error_class.h"
#include "lib/errors/errors.h"

namespace db {

json::object Where(std::string_view column, json::value value) {
  json::object f;
  f[column] = std::move(value);
  return f;
}

json::array TextList(const std::vector<std::string>& items) {
  json::array out;
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

std::vector<entity::Row> ReadKind(Client& db, const ctx::Context& c, std::string_view project,
                                  const entity::Schema& kind, json::object filter, json::object projection) {
  QueryOption q;
  q.filter = std::move(filter);
  q.project = std::move(projection);
  Holder h;
  // The holder keeps only a pointer to the kind's table, so the kind must outlive the read.
  h.type = &kind.Table();
  db.FindFilter(c, project, kind.TableName(), std::move(q), &h);
  return std::move(h.rows);
}

void CreateKind(SimpleClient& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                const std::vector<entity::Row>& rows) {
  if (rows.empty()) return;
  std::vector<Record> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back({row, &kind.Table()});
  db.Create(c, project, kind.TableName(), &records);
}

void ReplaceKindRowsOf(SimpleClient& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                       std::string_view column, const std::string& value, const std::vector<entity::Row>& rows) {
  QueryOption of_value;
  of_value.filter = Where(column, json::string(value));
  // The delete has to come first: run after the insert, it would remove the new rows that hold the
  // same value.
  db.DeleteFilter(c, project, kind.TableName(), std::move(of_value));
  CreateKind(db, c, project, kind, rows);
}

bool ReadsAsEmpty(const SimpleClient& db, std::string_view project, std::exception_ptr err) {
  const std::exception_ptr e = db.CheckErr(project, std::move(err));
  return errors::Is(e, ErrDBNotExist) || errors::Is(e, ErrTableNotExist);
}

}  // namespace db
