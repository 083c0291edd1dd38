/*
 * Writes a named row together with its link rows. Create, Update and Replace each hand a body to
 * Run, which executes it in a transaction and turns failures into 400 answers. Update and Replace
 * pass the member list on to ReplaceMembers inside that same transaction. CheckName is a separate
 * read that none of them calls, so between it and the write another writer may take the name, and
 * the unique index then refuses it.
 */
#include "lib/db/member_table.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/db/write_repair.h"
#include "lib/entity/schema.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace db {

namespace {

// An empty string is blank too, since the search finds nothing in it.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

[[noreturn]] void NameTaken(std::string_view name) {
  throw errors::NewResponseWithField(400, "name", errors::codes::kNameTaken, json::object{{"name", name}},
                                     "名称[%s]已被占用", name);
}

std::vector<Record> Records(const std::vector<entity::Row>& rows, const entity::Schema& kind) {
  std::vector<Record> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r, &kind.Table()});
  return out;
}

}  // namespace

void MemberWrites::CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                             std::string_view name) const {
  if (Blank(name)) throw errors::NewResponseWithField(400, "name", errors::codes::kBlankName, json::object(), "");
  QueryOption q;
  // Leaving out the row's own id lets a row be saved under the name it already has.
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
  if (db_.Count(c, project, table_.kind->TableName(), std::move(q), &table_.kind->Table()) > 0) NameTaken(name);
}

void MemberWrites::Create(const ctx::Context& c, std::string_view project, const entity::Row& row,
                          const std::vector<entity::Row>& links) const {
  Run(c, project, [&](SimpleClient& tx) {
    std::vector<Record> rows{{row, &table_.kind->Table()}};
    tx.Create(c, project, table_.kind->TableName(), &rows);
    if (links.empty()) return;
    std::vector<Record> link_rows = Records(links, *table_.links);
    tx.Create(c, project, table_.links->TableName(), &link_rows);
  }, row.Text("name"));
}

void MemberWrites::Update(const ctx::Context& c, std::string_view project, std::string_view id,
                          const entity::Row& row, const json::value* users) const {
  Run(c, project, [&](SimpleClient& tx) {
    Record changed;
    for (const auto& [column, value] : row.values) {
      // Null counts as not set, so this path cannot clear a column to null.
      if (entity::IsNull(value)) continue;
      const auto* text = std::get_if<std::string>(&value);
      const auto& kept = table_.kept_when_empty;
      // Empty text is dropped only for the listed columns; in others it is stored.
      if (text && text->empty() && std::find(kept.begin(), kept.end(), column) != kept.end()) continue;
      changed.row.values.emplace(column, value);
    }
    // A change of members alone skips the row's update but still replaces the links.
    if (!changed.row.values.empty()) tx.Update(c, project, table_.kind->TableName(), std::string(id), changed);
    ReplaceMembers(tx, c, project, id, users);
  }, row.Text("name"));
}

void MemberWrites::Replace(const ctx::Context& c, std::string_view project, std::string_view id,
                           const entity::Row& row, const json::value* users) const {
  Run(c, project, [&](SimpleClient& tx) {
    tx.Replace(c, project, table_.kind->TableName(), std::string(id), Record{row, &table_.kind->Table()});
    ReplaceMembers(tx, c, project, id, users);
  }, row.Text("name"));
}

void MemberWrites::Run(const ctx::Context& c, std::string_view project,
                       const std::function<void(SimpleClient&)>& body, std::string_view name) const {
  // Passed on as a callable for the repair, so a body must bear being run again from the start: it
  // builds its records inside and moves nothing out of its captures.
  const auto attempt = [&] {
    try {
      db_.Transaction(body);
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      // The duplicate check needs the original exception, so it comes before the wrapping. Errors
      // a body throws itself, such as a member without an id, are wrapped as well.
      if (IsDuplicateOn(err, table_.kind->Table(), table_.name_index)) NameTaken(name);
      throw errors::Wrap400Err(err, errors::codes::kWriteFailed);
    }
  };
  WriteRepairingOnce(db_, c, project, {table_.kind, table_.links}, RepairColumns::kYes, attempt);
}

void MemberWrites::ReplaceMembers(SimpleClient& tx, const ctx::Context& c, std::string_view project,
                                  std::string_view id, const json::value* users) const {
  // Null or a non-list leaves the links alone, while an empty list deletes them all and creates
  // none.
  if (users == nullptr || !users->is_array()) return;
  QueryOption q;
  q.filter[table_.owner_column] = id;
  // The delete must precede the create, as its filter on the owner column would match the new
  // links too.
  tx.DeleteFilter(c, project, table_.links->TableName(), std::move(q));
  std::vector<Record> links;
  for (const auto& u : users->get_array()) {
    const json::value* uid = u.is_object() ? u.get_object().if_contains("id") : nullptr;
    if (!uid || !uid->is_string() || uid->get_string().empty()) {
      // The old links are already deleted here; the exception has to leave the transaction so that
      // they are rolled back into place.
      throw errors::NewResponseWithField(400, "user", errors::codes::kBlankUserID, json::object(), "用户id为空");
    }
    entity::Row link = table_.links->NewRow();
    link.Set("userId", std::string(uid->get_string()));
    link.Set(table_.owner_column, std::string(id));
    links.push_back({std::move(link), &table_.links->Table()});
  }
  if (!links.empty()) tx.Create(c, project, table_.links->TableName(), &links);
}

}  // namespace db
