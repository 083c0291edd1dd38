/*
 * Writes users together with their role and department links, so that a change to one user is kept
 * or undone as a whole. CreateWrap and UpdateWrap hand their statements to RunWrap, which runs
 * them in a transaction, translates failures and lets the project's tables be repaired once before
 * a retry. The methods ending in ByTx join a transaction the caller already holds. The remaining
 * ones write directly, without that repair.
 */
#include "core/user/store/store_writes.h"

#include <utility>
#include <vector>

#include "core/dept/reads.h"
#include "core/frame/errors.h"
#include "core/oplog/reads.h"
#include "core/role/reads.h"
#include "core/user/errors.h"
#include "core/user/reads.h"
#include "core/user/store/store_support.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace user::store {

using namespace support;

namespace {

const entity::TableDesc& UserTable() { return entity::UserSchemaNoStruct().Table(); }

// The columns of the row that a change writes: every set column but empty id, name and
// password texts. Written as a map, so empty texts, 0 and false are written too.
db::Record ChangedColumns(const entity::Row& user) {
  // For {"id":"u1","remark":"","password":""} the result holds id and remark: the remark is
  // cleared, the password stays as stored.
  db::Record out;
  for (const auto& [column, value] : user.values) {
    if (entity::IsNull(value)) continue;
    if ((column == "id" || column == "name" || column == "password") && std::holds_alternative<std::string>(value) &&
        std::get<std::string>(value).empty()) {
      continue;
    }
    out.row.values.emplace(column, value);
  }
  return out;
}

// JSON null becomes an empty value, which sets the column to NULL; arrays and objects are stored
// as their JSON text.
entity::Value ColumnValue(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: return std::string(v.get_string());
    case boost::json::kind::bool_: return v.get_bool();
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: return v.get_uint64();
    case boost::json::kind::double_: return v.get_double();
    default: return json::Marshal(v);
  }
}

}  // namespace

UserWrites::UserWrites(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

// The body may run twice, once before and once after a repair, so it must keep its effects inside
// the transaction and build its lists afresh on each run.
void UserWrites::RunWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
                         const std::function<void(db::SimpleClient&)>& body) {
  // Checked before the transaction, as the bodies and the name message dereference the row.
  if (user == nullptr) throw errors::New400Response(frame::codes::kNoRow, "");
  const auto attempt = [&] {
    try {
      db_->Transaction(body);
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      // Another write of the same name won the race past the name check.
      const auto& users = entity::UserSchemaNoStruct().Table();
      // The index name follows from the table name: "user" gives "idx_user_name". A duplicate on
      // another index falls through to the general write error.
      if (db::IsDuplicateOn(err, users, "idx_" + users.name + "_name")) {
        throw errors::NewResponseWithField(400, "name", errors::codes::kNameTaken, json::object(), "名称[%s]已被占用",
                                           user->Text("name"));
      }
      throw errors::Wrap400Err(err, errors::codes::kWriteFailed);
    }
  };
  // Lists the three tables a wrapped write touches, so a missing one or a missing column can be
  // put right before the second attempt.
  db::WriteRepairingOnce(*db_, c, project, {&entity::UserSchemaNoStruct(), &entity::UserDept(), &entity::UserRole()},
                         db::RepairColumns::kYes, attempt);
}

void UserWrites::CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
                            const std::vector<entity::Row>& role_links, const std::vector<entity::Row>& dept_links) {
  // The role and dept helpers are given a std::string, while this method has only a view.
  const std::string project_name(project);
  RunWrap(c, project, user, [&](db::SimpleClient& tx) {
    // The user row goes in before its links; if it collides, no link is written.
    std::vector<db::Record> rows{db::Record{*user, &UserTable()}};
    tx.Create(c, project, kUser, &rows);
    role::store::CreateUserLinksByTx(c, tx, project_name, role_links);
    dept::store::CreateUserLinksByTx(c, tx, project_name, dept_links);
  });
}

void UserWrites::UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                            const entity::Row* user, const json::object& doc,
                            const std::vector<entity::Row>& dept_links, const json::object& items,
                            bool dept_changed) {
  const std::string project_name(project);
  const json::value* doc_id = doc.if_contains("id");
  const std::string user_id = doc_id && doc_id->is_string() ? std::string(doc_id->get_string()) : std::string(id);
  RunWrap(c, project, user, [&](db::SimpleClient& tx) {
    // Built inside the body, so a retry starts from the unchanged row.
    db::Record changed = ChangedColumns(*user);
    // A document that brings only links leaves no column to write, and the update is then skipped.
    if (!changed.row.values.empty()) tx.Update(c, project, kUser, std::string(id), changed);
    // No "roles" key, or one that is no array, keeps the links; an empty array replaces them with
    // none.
    if (const json::value* roles = doc.if_contains("roles"); roles && roles->is_array()) {
      std::vector<entity::Row> links;
      for (const auto& r : roles->get_array()) {
        const json::value* rid = r.is_object() ? r.get_object().if_contains("id") : nullptr;
        // Thrown within the transaction, so the column update above is undone along with it.
        if (!rid || !rid->is_string() || rid->get_string().empty()) {
          throw errors::New400Response(codes::kBlankRoleID, "角色id为空");
        }
        entity::Row link = entity::UserRole().NewRow();
        link.Set("userId", user_id);
        link.Set("roleId", std::string(rid->get_string()));
        links.push_back(std::move(link));
      }
      role::store::ReplaceUserLinksByTx(c, tx, project_name, std::string(id), links);
    }
    // Without the flag dept_links is ignored, so an empty list by itself does not remove
    // departments.
    if (dept_changed) dept::store::ReplaceUserLinksByTx(c, tx, project_name, std::string(id), dept_links);
    if (!items.empty()) {
      db::Record set;
      // Runs after the row's own columns, so a column named in both ends with the value from
      // items. Nothing is filtered here: null and empty texts are written.
      for (const auto& [key, value] : items) set.row.values.emplace(std::string(key), ColumnValue(value));
      errors::WithCode(frame::codes::kClearFailed, [&] { tx.Update(c, project, kUser, user_id, set); });
    }
  });
}

// Does not check for a null row, unlike Create, and leaves commit or rollback to the owner of tx.
void UserWrites::CreateByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, entity::Row* user) {
  CreateUserByTx(c, tx, project, user);
}

void UserWrites::Create(const ctx::Context& c, std::string_view project, entity::Row* user) {
  if (user == nullptr) throw errors::New400Response(frame::codes::kNoRow, "");
  db_->Transaction([&](db::SimpleClient& tx) { CreateByTx(c, tx, project, user); });
}

// Writes the row as given, without the filter of ChangedColumns, so an empty name or password in
// it is passed on.
void UserWrites::SetColumns(const ctx::Context& c, std::string_view project, std::string_view id,
                            const entity::Row& set) {
  db_->UpdateByID(c, project, kUser, std::string(id), db::Record{set});
}

// Gives users whose "disabled" is NULL the value false; the result tells whether there were such
// users.
bool UserWrites::EnableUnsetDisabled(const ctx::Context& c, std::string_view project) {
  db::QueryOption unset;
  unset.filter = json::object{{"disabled", nullptr}};
  // The filter must survive the count, as it is moved into UpdateMany below.
  if (db_->Count(c, project, kUser, unset) == 0) return false;
  db::Record enabled;
  enabled.row.Set("disabled", false);
  db_->UpdateMany(c, project, kUser, std::move(unset), enabled);
  return true;
}

// Hands over the whole row and not just changed columns, so the caller has to supply every value
// that should remain.
void UserWrites::ReplaceByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, std::string_view id,
                             const entity::Row& row) {
  tx.Replace(c, project, kUser, std::string(id), db::Record{row, &UserTable()});
}

// Replacing the links with empty lists deletes them. With the caller's transaction around all four
// steps, a failure in one leaves the user, the links and the log entries as they were, provided
// the caller rolls back.
void UserWrites::RemoveByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            const std::string& id) {
  tx.DeleteByID(c, project, kUser, id);
  role::store::ReplaceUserLinksByTx(c, tx, project, id, {});
  dept::store::ReplaceUserLinksByTx(c, tx, project, id, {});
  oplog::store::ClearUserEntriesByTx(c, tx, project, id);
}

}  // namespace user::store
