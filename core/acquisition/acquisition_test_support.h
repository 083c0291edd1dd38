// The data acquisition over real tables for the tests: SQLite in process and PostgreSQL
// from scripts/services.sh. The model store and the settings are the real ones; the
// collaborators whose domains are still to come are doubles that read the same tables
// through the SQL client, so rewritten options meet the real translator.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/acquisition/annotate/columns.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/system_variables.h"
#include "core/model/reads.h"
#include "core/setting/face/document.h"
#include "core/system_variable/logic.h"
#include "core/user/reads.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/testing/servers.h"
#include "lib/util/time_text.h"
#include "lib/testing/refusals.h"

namespace acquisition::testing {

using ::testing_support::Doc;

// An empty column value becomes JSON null and a time becomes RFC 3339 text, while the other
// alternatives go straight into json::value. An alternative that json::value cannot be built from
// therefore stops the build here.
inline json::value ValueJson(const entity::Value& v) {
  return std::visit(
      [](const auto& x) -> json::value {
        using T = std::decay_t<decltype(x)>;
        // The branches need `if constexpr`: the visitor is instantiated for each alternative, and
        // the time formatter would not compile for a string or a number.
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, entity::Time>) return json::string(util::timex::FormatRFC3339(x));
        else return json::value(x);
      },
      v);
}

// Takes `values` only. What sits in `related` or `carried`, such as the roles TableUsers attaches,
// does not reach the JSON.
inline json::object RowJson(const entity::Row& row) {
  json::object out;
  for (const auto& [k, v] : row.values) out[k] = ValueJson(v);
  return out;
}

// Runs one filtered read and moves the rows out of the local holder. `type` hands the client a
// table description; the record tables and "table_record" are read without one.
inline std::vector<entity::Row> ReadRows(db::Client& db, const ctx::Context& c, std::string_view project,
                                         std::string_view table, db::QueryOption q,
                                         const entity::TableDesc* type = nullptr) {
  db::Holder holder;
  holder.type = type;
  db.FindFilter(c, project, table, std::move(q), &holder);
  return std::move(holder.rows);
}

inline db::QueryOption Where(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// The user reads over "user", "user_role" and "user_dept"; remembers the options it got.
class TableUsers : public user::store::Reads {
 public:
  explicit TableUsers(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // An unknown id gives a fresh empty row instead of an error, unlike TableKind::Row. Roles are
  // attached only to a row that was found.
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const auto& kind = entity::UserSchema();
    entity::Row row = kind.NewRow();
    if (!db_->FindByID(c, project, kind.TableName(), std::string(id), &row, &kind.Table())) return kind.NewRow();
    AttachRoles(c, project, row);
    return row;
  }
  json::object GetV2(const ctx::Context&, std::string_view, std::string_view) const override { Unused(); }
  entity::Row GetByName(const ctx::Context&, std::string_view, std::string_view) const override { Unused(); }

  // Related keys leave the projection; "roles" keys attach the roles.
  user::store::UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    {
      // Query is const yet appends to `received`, so the mutex keeps concurrent calls from racing
      // on the vector. The copy is taken before the projection is rewritten, so tests see the
      // options as the caller sent them. Reading `received` takes no lock; do it after the calls
      // have ended.
      std::lock_guard lock(mu_);
      received.push_back(option);
    }
    bool roles = false;
    json::object columns;
    for (const auto& m : option.project) {
      std::string_view key = m.key();
      if (key.starts_with("roles")) roles = true;
      // For example {"name", "roles.name", "department"} leaves only "name" as a column and sets
      // `roles`; with the line below the table is asked for "name" and "id".
      if (key.find('.') == std::string_view::npos && key != "roles" && key != "department") columns[key] = m.value();
    }
    // AttachRoles finds the links by the row's "id", so a narrowed projection must carry it. A
    // projection left without columns stays empty rather than shrinking to "id" alone.
    if (!columns.empty()) columns["id"] = 1;
    option.project = columns;
    const auto& kind = entity::UserSchema();
    user::store::UserRows out;
    out.rows = ReadRows(*db_, c, project, kind.TableName(), std::move(option), &kind.Table());
    if (roles) {
      for (auto& row : out.rows) AttachRoles(c, project, row);
    }
    return out;
  }
  user::store::UserDocs QueryV2(const ctx::Context&, std::string_view, db::QueryOption) const override { Unused(); }

  std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& role_ids) const override {
    // Lets a test see how the acquisition copes when the role links cannot be read.
    if (fail_links) throw errors::New("links unreadable");
    return ReadRows(*db_, c, project, "user_role", Where({{"roleId", Texts(role_ids)}}), &entity::UserRole().Table());
  }
  std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project, std::string_view table_id,
                                         const std::vector<std::string>& department_ids) const override {
    json::object filter{{"departmentId", Texts(department_ids)}};
    // With an empty table id the condition is left out, so links match by department id alone,
    // whichever department table they belong to.
    if (!table_id.empty()) filter["tableId"] = table_id;
    return ReadRows(*db_, c, project, "user_dept", Where(std::move(filter)), &entity::UserDept().Table());
  }
  std::vector<entity::Row> QueryUserDept(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    Unused();
  }
  std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context&, std::string_view) const override { Unused(); }

  mutable std::vector<db::QueryOption> received;
  // Affects QueryRoleUser only. AttachRoles reads its links through QueryRoleUserOf, so Get and
  // Query still deliver roles while this is set.
  bool fail_links = false;

 private:
  // Throwing makes a test fail visibly if the acquisition starts to use one of these reads, where
  // an empty answer could pass unnoticed.
  [[noreturn]] static void Unused() { throw std::logic_error("not read by the data acquisition"); }
  static json::array Texts(const std::vector<std::string>& ids) {
    json::array out;
    for (const auto& id : ids) out.emplace_back(id);
    return out;
  }
  // Works in two reads: the user's links give the role ids, then the role table gives the rows for
  // "roles". "rolesIds" comes from the links, so it also holds an id whose role row is absent.
  // Both keys are set even for a user without links.
  void AttachRoles(const ctx::Context& c, std::string_view project, entity::Row& row) const {
    json::array ids;
    for (const auto& link : QueryRoleUserOf(c, project, row.Text("id"))) ids.emplace_back(link.Text("roleId"));
    row.related["roles"] = ReadRows(*db_, c, project, "role", Where({{"id", ids}}), &entity::RoleSchema().Table());
    // The ids are moved only now because the filter of the role read above still had to copy them.
    row.carried["rolesIds"] = std::move(ids);
  }
  std::vector<entity::Row> QueryRoleUserOf(const ctx::Context& c, std::string_view project,
                                           const std::string& user) const {
    return ReadRows(*db_, c, project, "user_role", Where({{"userId", user}}), &entity::UserRole().Table());
  }

  std::shared_ptr<db::Client> db_;
  mutable std::mutex mu_;
};

// Departments, roles, catalogs and system variables by id from their tables.
template <class Base>
class TableKind : public Base {
 public:
  // Only a reference to `kind` is kept, so the schema must outlive this object; the subclasses
  // below pass the results of the entity schema functions.
  TableKind(std::shared_ptr<db::Client> db, const entity::Schema& kind) : db_(std::move(db)), kind_(kind) {}

 protected:
  // A missing row is an error here, so the Get methods built on this either answer a stored row or
  // throw ErrNotFound.
  entity::Row Row(const ctx::Context& c, std::string_view project, std::string_view id) const {
    entity::Row row = kind_.NewRow();
    if (!db_->FindByID(c, project, kind_.TableName(), std::string(id), &row, &kind_.Table())) {
      throw errors::ErrNotFound;
    }
    return row;
  }
  std::shared_ptr<db::Client> db_;
  const entity::Schema& kind_;
};

// Answers a department as a document made by its schema. The acting user has no influence on the
// answer; it is only noted, so that tests can check on whose behalf the read was made.
class TableDepartments : public TableKind<logic::Departments> {
 public:
  explicit TableDepartments(std::shared_ptr<db::Client> db) : TableKind(std::move(db), entity::DeptSchemaNoStruct()) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                   std::string_view id) const override {
    // Noted before the read, so a lookup that ends in ErrNotFound leaves its entry too.
    acting_users.push_back(std::string(acting_user));
    return kind_.FromEntity(Row(c, project, id));
  }
  mutable std::vector<std::string> acting_users;
};

// The same scheme as TableDepartments over the role schema: the acting user is noted first, then
// the row is read and converted to a document.
class TableRoles : public TableKind<logic::Roles> {
 public:
  explicit TableRoles(std::shared_ptr<db::Client> db) : TableKind(std::move(db), entity::RoleSchema()) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                   std::string_view id) const override {
    acting_users.push_back(std::string(acting_user));
    return kind_.FromEntity(Row(c, project, id));
  }
  mutable std::vector<std::string> acting_users;
};

// Hands back the entity row itself, with no conversion to a document and no acting user to note.
class TableCatalogs : public TableKind<logic::Catalogs> {
 public:
  explicit TableCatalogs(std::shared_ptr<db::Client> db) : TableKind(std::move(db), entity::CatalogSchema()) {}
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    return Row(c, project, id);
  }
};

// The property descriptions of "array"/"object" fields relating to another model.
inline std::vector<std::pair<std::string, std::string>> RelatedModels(const json::object& model) {
  std::vector<std::pair<std::string, std::string>> out;
  const json::object* props = logic::PropertiesOf(model);
  // A model without properties relates to nothing and gives an empty list.
  if (!props) return out;
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::string* type = logic::TextOf(def.get_object(), "type");
    const json::value* relate = def.get_object().if_contains("relate");
    // Both conditions must hold: the type is "array" or "object", and "relate" is an object. For
    // example the property "owner" with type "object" and relate {"id": "user"} yields the pair
    // ("owner", "user"); the same relate on a "string" property yields nothing.
    if (!type || (*type != "array" && *type != "object") || !relate || !relate->is_object()) continue;
    const json::string* id = logic::TextOf(relate->get_object(), "id");
    if (id && !id->empty()) out.emplace_back(std::string(key), std::string(*id));
  }
  return out;
}

// The records of a model from its record table; "user" relations become user documents.
class TableRecordData : public logic::TableData {
 public:
  explicit TableRecordData(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // The row is read without a table description and the model definition is ignored; only
  // `relations` decides which fields are expanded. A missing record throws ErrNotFound.
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                   const json::object&, const logic::FieldMap& relations) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, table, std::string(id), &row)) throw errors::ErrNotFound;
    json::object record = RowJson(row);
    Resolve(c, project, relations, record);
    return record;
  }
  std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view table,
                                  const logic::FieldMap& relations, const json::object&,
                                  db::QueryOption query) const override {
    // Kept before the projection is trimmed below, so tests can check related and underscore keys
    // that never reach the table.
    received.push_back(query);
    // The record type of the real read keeps only its columns.
    json::object columns;
    for (const auto& m : query.project) {
      // For example {"name", "owner.name", "_parent"} keeps only "name", and "id" joins it below.
      // Dotted and underscore keys are not columns of the record table, so selecting them would
      // not work.
      if (m.key().find('.') == std::string_view::npos && !m.key().starts_with("_")) columns[m.key()] = m.value();
    }
    if (!columns.empty()) columns["id"] = 1;
    query.project = columns;
    std::vector<json::object> out;
    for (const auto& row : ReadRows(*db_, c, project, table, std::move(query))) {
      out.push_back(RowJson(row));
      // Expands relations in place on the element just stored, so the caller gets documents and
      // not raw column text.
      Resolve(c, project, relations, out.back());
    }
    return out;
  }
  std::vector<json::object> QueryGroup(const ctx::Context&, std::string_view, std::string_view,
                                       const json::object&, db::QueryOption query) const override {
    // Grouped reads land in the same list as those of Query, in call order, so a test that mixes
    // both must pick its entry by position.
    received.push_back(query);
    // No grouping is run: the answer is whatever the test put in `grouped`, regardless of the
    // table and the query.
    return grouped;
  }
  logic::FieldMap GetParentRecordFieldMap(const json::object& model) const override {
    logic::FieldMap out;
    // Maps field name to related model id. GetNewTableDeptFieldMap keeps the same direction but
    // only for ids listed in `dept_tables`.
    for (auto& [key, id] : RelatedModels(model)) out[key] = id;
    return out;
  }
  logic::FieldMap GetNewTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                          const json::object& model) const override {
    logic::FieldMap out;
    for (auto& [key, id] : RelatedModels(model)) {
      if (dept_tables.contains(id)) out[key] = id;
    }
    return out;
  }
  logic::FieldMap GetNewDeptIDTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                                const json::object& model) const override {
    logic::FieldMap out;
    // Turns the map round to department table id to field: {"dept": "d1"} becomes {"d1": "dept"}.
    // When two fields relate to the same department table, the one visited last stays.
    for (auto& [key, id] : GetNewTableDeptFieldMap(dept_tables, model)) out[id] = key;
    return out;
  }

  mutable std::vector<db::QueryOption> received;
  std::vector<json::object> grouped;

 private:
  // Replaces stored text by what it relates to, field by field. Fields that are absent, empty or
  // not text are passed over, and text that cannot be resolved stays as it was, so a bad relation
  // never fails the read.
  void Resolve(const ctx::Context& c, std::string_view project, const logic::FieldMap& relations,
               json::object& record) const {
    for (const auto& [key, target] : relations) {
      json::value* v = record.if_contains(key);
      if (!v || !v->is_string() || v->get_string().empty()) continue;
      if (target != "user") {
        // Related records and warnings are stored here as their JSON, as the read answers them.
        try {
          json::value related = json::Parse(v->get_string());
          // Only objects and arrays replace the text. An id such as "123" also parses as JSON, but
          // as a number, and must remain the string "123". Text that does not parse is kept by the
          // empty handler.
          if (related.is_object() || related.is_array()) *v = std::move(related);
        } catch (const std::invalid_argument&) {
        }
        continue;
      }
      const auto& kind = entity::UserSchema();
      entity::Row user = kind.NewRow();
      // A found user shrinks to its id and name; for an unknown one the plain id stays in the
      // record.
      if (db_->FindByID(c, project, kind.TableName(), std::string(v->get_string()), &user, &kind.Table())) {
        *v = json::object{{"id", user.Text("id")}, {"name", user.Text("name")}};
      }
    }
  }
  std::shared_ptr<db::Client> db_;
};

// The per-asset rows of "table_record".
class TableAssetRows : public logic::TableRecords {
 public:
  explicit TableAssetRows(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // The table name and the model definition are ignored: whatever asset table is asked for, the
  // rows come from "table_record" and only the query's filter narrows them.
  std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view,
                                  const json::object&, db::QueryOption query) const override {
    received.push_back(query);
    // The id is added only to a projection that names something. Apart from that the projection
    // goes to the table unchanged, so it must name real columns.
    if (!query.project.empty()) query.project["id"] = 1;
    std::vector<json::object> out;
    for (const auto& row : ReadRows(*db_, c, project, "table_record", std::move(query))) out.push_back(RowJson(row));
    return out;
  }
  mutable std::vector<db::QueryOption> received;

 private:
  std::shared_ptr<db::Client> db_;
};

// Warning users and departments from fixed documents; other ids fail.
class FixedPeople : public logic::WarningPeople {
 public:
  // Answers a copy of the fixed document. An unknown id throws, which is how a test drives the
  // failure path of ResolveWarningPeople.
  json::object User(const ctx::Context&, std::string_view, std::string_view id) override {
    auto it = users.find(std::string(id));
    if (it == users.end()) throw errors::New("查询接口错误,no user " + std::string(id));
    return it->second;
  }
  // All or nothing: one unknown id throws and the departments already collected are lost.
  // Otherwise the answer follows the order of `ids`, repeated ids included.
  json::array Departments(const ctx::Context&, std::string_view, const std::vector<std::string>& ids) override {
    json::array out;
    for (const auto& id : ids) {
      auto it = departments.find(id);
      if (it == departments.end()) throw errors::New("查询接口错误,no department " + id);
      out.push_back(it->second);
    }
    return out;
  }
  std::map<std::string, json::object> users, departments;
};

// The platform reads answered by a fixed reply or failure per operation.
class FixedPlatform : public logic::PlatformReads {
 public:
  // A default Reply is a success with no records and count 0.
  struct Reply {
    json::array records;
    // Returned as it stands and not derived from `records`, so a test can report a total of 50
    // beside a page of 2 records.
    int64_t count = 0;
    std::string failure;  // non-empty: the call fails with this text
  };

  // Does not consult `replies`. The document is made from the id: "f1" gives {"id": "f1", "name":
  // "flow f1"}, which is both decoded into `result` and returned as text. An empty id throws.
  std::string GetFlow(const ctx::Context&, std::string_view, std::string_view id, Result result) override {
    if (id.empty()) throw errors::New("id为空");
    std::string text = json::Marshal(json::object{{"id", id}, {"name", "flow " + std::string(id)}});
    DecodeInto(text, result);
    return text;
  }
  // The text passed to Answer is the key a test must use in `replies` and `queries`. A misspelt
  // key is not reported; the operation then answers with the empty default.
  int64_t QueryLog(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("log", q, r); }
  int64_t QueryFlow(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("flow", q, r); }
  int64_t QueryRule(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("rule", q, r); }
  int64_t QueryReport(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("report", q, r); }
  int64_t QueryMessage(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("message", q, r); }
  int64_t QueryWarn(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::value& q,
                    Result r) override {
    // The key is "warning", not "warn" as the method name suggests, and the two text arguments
    // before the query are not recorded.
    return Answer("warning", q, r);
  }
  int64_t QueryFlowTask(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("flowTask", q, r); }
  int64_t QueryReportCopy(const ctx::Context&, std::string_view, const json::value& q, Result r) override { return Answer("reportCopy", q, r); }

  std::map<std::string, Reply> replies;
  // Holds the latest query of each operation; a repeated call overwrites the earlier one.
  std::map<std::string, json::value> queries;

 private:
  // Notes the query first, so it can be checked even when the reply is a failure. A failure throws
  // before anything is decoded, leaving `result` untouched; otherwise the records pass through
  // JSON text into `result` and the count is returned.
  int64_t Answer(const std::string& service, const json::value& query, Result result) {
    queries[service] = query;
    // operator[] creates a default Reply for an operation the test did not set up, which answers
    // an empty list.
    const Reply& reply = replies[service];
    if (!reply.failure.empty()) throw errors::New(reply.failure);
    DecodeInto(json::Marshal(reply.records), result);
    return reply.count;
  }
};

// The engines the data acquisition runs on in these tests.
#define ACQUISITION_INSTANTIATE(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                                \
                           ::testing::Values(::db::testing::EngineKind::kSQLite,                          \
                                             ::db::testing::EngineKind::kPostgres),                       \
                           ::db::testing::EngineName)

// Builds a new acquisition for each test from the doubles and the real stores, all on one client.
// A test fills tables through the Put helpers, adjusts the doubles, calls `acquire_`, and then
// inspects what the doubles recorded.
class AcquisitionTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client from the base set-up the doubles and `acquire_` stay null, so a test body
    // must not go on to use them.
    if (!client_) return;
    // The project's database has to exist before the Put helpers write to it.
    client_->CreateDB(project_);
    users_ = std::make_shared<TableUsers>(client_);
    departments_ = std::make_shared<TableDepartments>(client_);
    roles_ = std::make_shared<TableRoles>(client_);
    data_ = std::make_shared<TableRecordData>(client_);
    assets_ = std::make_shared<TableAssetRows>(client_);
    people_ = std::make_shared<FixedPeople>();
    platform_ = std::make_shared<FixedPlatform>();
    // The fixture and the acquisition share the doubles, so replies, failures and fixed people may
    // still be changed after `acquire_` has been built.
    logic::Collaborators x;
    x.departments = departments_;
    x.models = model::store::NewReads(client_);
    x.table_data = data_;
    x.table_records = assets_;
    x.settings = setting::logic::NewDocument(client_, nullptr, nullptr);
    x.system_variables = logic::NewSystemVariables(system_variable::logic::NewSystemVariables(client_));
    x.users = users_;
    x.platform = platform_;
    x.roles = roles_;
    x.catalogs = std::make_shared<TableCatalogs>(client_);
    x.warning_people = people_;
    // Fixes the root user's id for these tests; a test that wants root behaviour has to act as
    // "root".
    x.root_user = "root";
    acquire_ = std::make_shared<logic::DataLocalAcquire>(std::move(x));
  }

  // Saves a document of a record kind as its row.
  void Put(const entity::Schema& kind, const json::object& doc) {
    std::vector<db::Record> records{{kind.ToEntity(doc), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }

  // Saves a row of a link table (links have no document form).
  void PutLink(const entity::Schema& kind, std::initializer_list<std::pair<const char*, const char*>> values) {
    entity::Row row = kind.NewRow();
    // Values are stored as text, whatever the column.
    for (const auto& [k, v] : values) row.Set(k, std::string(v));
    std::vector<db::Record> records{{row, &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }

  // Saves a model row; `columns` are further text columns of "table" (feature columns).
  void PutModel(const json::object& definition, const std::map<std::string, std::string>& columns = {}) {
    // The row must be saved before PutColumns, which updates it by id. The definition needs a text
    // "id"; without one the lookup below throws.
    Put(entity::TableSchema(), definition);
    PutColumns("table", std::string(definition.at("id").as_string()), columns);
  }

  // Text columns of a row, adding the columns the table lacks.
  void PutColumns(const std::string& table, const std::string& id, const std::map<std::string, std::string>& columns) {
    // Without this a model that has no feature columns would cause a table change and an update
    // with nothing in them.
    if (columns.empty()) return;
    entity::TableDesc desc{table, {}, {}};
    entity::Row row;
    for (const auto& [name, value] : columns) {
      desc.columns.push_back(entity::Column{.name = name});
      row.Set(name, value);
    }
    // The columns must exist before the update writes them. `desc` names only the columns given,
    // not the whole table.
    client_->UpdateTable(c_, project_, table, desc);
    client_->UpdateByID(c_, project_, table, id, db::Record{row, nullptr});
  }

  // A record table of text columns with its rows (every row holds every column).
  void PutRecords(const std::string& table, const std::vector<std::map<std::string, std::string>>& rows) {
    entity::TableDesc desc{table, {entity::Column{.name = "id", .primary_key = true}}, {}};
    // Starting with "id" keeps the key column, already in `desc`, from being added a second time
    // when the rows name it.
    std::set<std::string> names{"id"};
    for (const auto& r : rows) {
      for (const auto& [name, _] : r) {
        // Collects the union of the columns in order of first appearance: rows {id, a} and {id, a,
        // b} give id, a, b.
        if (names.insert(name).second) desc.columns.push_back(entity::Column{.name = name});
      }
    }
    client_->UpdateTable(c_, project_, table, desc);
    std::vector<db::Record> records;
    for (const auto& r : rows) {
      entity::Row row;
      for (const auto& [name, value] : r) row.Set(name, value);
      // Each record points at the local `desc`, which must therefore stay alive and unchanged
      // until Create returns.
      records.push_back({row, &desc});
    }
    client_->Create(c_, project_, table, &records);
  }

  std::shared_ptr<TableUsers> users_;
  std::shared_ptr<TableDepartments> departments_;
  std::shared_ptr<TableRoles> roles_;
  std::shared_ptr<TableRecordData> data_;
  std::shared_ptr<TableAssetRows> assets_;
  std::shared_ptr<FixedPeople> people_;
  std::shared_ptr<FixedPlatform> platform_;
  std::shared_ptr<logic::DataLocalAcquire> acquire_;
};

// The code and status of the ResponseError that f throws; {0, 0} when none.
struct Refusal {
  int64_t code = 0;
  int64_t status = 0;
  std::string text;
};
// Lets a test compare a refusal as plain values instead of writing its own try block. What `f`
// returns is discarded.
template <class F>
Refusal RefusalOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return {e.code(), e.status_code(), e.Text()};
  } catch (const std::exception& e) {
    // -1 tells an exception without a code apart from no exception at all, which gives 0.
    // Something thrown that is no std::exception passes through to the test.
    return {-1, -1, e.what()};
  }
  return {};
}

// A failed platform reply as a forwarded kind answers it: with the kind's own text, or,
// for an empty `failure`, wrapped in 400/120180001.
inline void ExpectFailedReply(const Refusal& r, const char* failure) {
  // `failure` must not be null. The empty case checks code and status but not the text; the other
  // case checks the text alone.
  if (*failure == '\0') {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.code, 120180001);
  } else {
    EXPECT_EQ(r.text, failure);
  }
}

}  // namespace acquisition::testing
