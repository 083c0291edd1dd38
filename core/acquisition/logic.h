// The data acquisition's face: the objects the in-process data acquisition reads through,
// each as the small interface it needs. The model and user reads are their domains' own
// read interfaces; its module binds the others over the domains' faces, and the record
// reads of the store tier bind the record data (core/app/stores/record_reads.h).
//
// Documents are the document forms of lib/entity (times as RFC 3339 text). Every method
// throws its failure (errors::ResponseError or the SQL client's errors).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/acquisition/client.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace model::store {
class Reads;
}
namespace user::store {
class Reads;
}
namespace setting::logic {
class Document;
}
namespace model::logic {
class ModelWrites;
}

namespace acquisition::logic {

// Field key -> model id (or department-type model id), as the table-data maps give them.
using FieldMap = std::map<std::string, std::string, std::less<>>;

// One department or role as the acting user may see it: an empty document when not.
class Departments {
 public:
  virtual ~Departments() = default;
  virtual json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                           std::string_view id) const = 0;
};

class Roles {
 public:
  virtual ~Roles() = default;
  virtual json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                           std::string_view id) const = 0;
};

// A catalog row of table "catalog" with its user, parent catalog and site related.
class Catalogs {
 public:
  virtual ~Catalogs() = default;
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
};

// System-variable documents of table "system_variable".
class SystemVariables {
 public:
  virtual ~SystemVariables() = default;
  virtual json::object Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  virtual std::vector<json::object> Query(const ctx::Context& c, std::string_view project,
                                          db::QueryOption query) const = 0;
};

// The records of a model (the model id names its record table). `relations` maps a field
// key to "node", "model", "user", "dept", "role", "warning" or a related model id; those
// fields come back as the related records.
class TableData {
 public:
  virtual ~TableData() = default;
  // One record; no such record throws. A relation that cannot be read stays empty.
  // Codes: errors::codes::kNotFound (no such record).
  virtual json::object Get(const ctx::Context& c, std::string_view project, std::string_view table,
                           std::string_view id, const json::object& model, const FieldMap& relations) const = 0;
  // Codes: frame::codes::kCreatorsUnread, frame::codes::kModifiersUnread, and for a relation to
  // users, departments, roles or warnings (or a read of those tables) frame::codes::kUsersUnread,
  // record::codes::kDeptsUnread, record::codes::kRolesUnread, frame::codes::kWarningsUnread.
  virtual std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view table,
                                          const FieldMap& relations, const json::object& model,
                                          db::QueryOption query) const = 0;
  // Grouped rows as read.
  virtual std::vector<json::object> QueryGroup(const ctx::Context& c, std::string_view project,
                                               std::string_view table, const json::object& model,
                                               db::QueryOption query) const = 0;
  // Field key -> parent model id, for the relation fields of the model.
  virtual FieldMap GetParentRecordFieldMap(const json::object& model) const = 0;
  // Field key -> department-type model id, for the "array" fields relating to one of them.
  virtual FieldMap GetNewTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                           const json::object& model) const = 0;
  // The same fields the other way: department-type model id -> field key.
  virtual FieldMap GetNewDeptIDTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                                 const json::object& model) const = 0;
};

// The per-asset records of table "table_record" ("table_record_archive" when `archive` is
// "true"): feature columns as JSON text, `tableData` as the asset's record or its id.
class TableRecords {
 public:
  virtual ~TableRecords() = default;
  // Codes: frame::codes::kCreatorsUnread, frame::codes::kModifiersUnread,
  // frame::codes::kModelsUnread (a joined read that failed).
  virtual std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view archive,
                                          const json::object& model, db::QueryOption query) const = 0;
};

// The reads other platform services answer. Each decodes the reply's records into the
// result value and answers the reply's count (GetFlow: the reply's bytes).
class PlatformReads {
 public:
  virtual ~PlatformReads() = default;
  virtual std::string GetFlow(const ctx::Context& c, std::string_view project, std::string_view id,
                              Result result) = 0;
  virtual int64_t QueryLog(const ctx::Context& c, std::string_view project, const json::value& query,
                           Result result) = 0;
  virtual int64_t QueryFlow(const ctx::Context& c, std::string_view project, const json::value& query,
                            Result result) = 0;
  virtual int64_t QueryRule(const ctx::Context& c, std::string_view project, const json::value& query,
                            Result result) = 0;
  virtual int64_t QueryReport(const ctx::Context& c, std::string_view project, const json::value& query,
                              Result result) = 0;
  virtual int64_t QueryMessage(const ctx::Context& c, std::string_view project, const json::value& query,
                               Result result) = 0;
  virtual int64_t QueryWarn(const ctx::Context& c, std::string_view project, std::string_view token,
                            std::string_view archive, const json::value& query, Result result) = 0;
  virtual int64_t QueryFlowTask(const ctx::Context& c, std::string_view project, const json::value& query,
                                Result result) = 0;
  virtual int64_t QueryReportCopy(const ctx::Context& c, std::string_view project, const json::value& query,
                                  Result result) = 0;
};

// The users and departments that warnings name, through the record caches.
class WarningPeople {
 public:
  virtual ~WarningPeople() = default;
  virtual json::object User(const ctx::Context& c, std::string_view project, std::string_view id) = 0;
  // Department documents in the order of the ids.
  virtual json::array Departments(const ctx::Context& c, std::string_view project,
                                  const std::vector<std::string>& ids) = 0;
};

// The creations and the flow change other platform services answer.
class PlatformWrites {
 public:
  virtual ~PlatformWrites() = default;
  // Creates a record of a kind another service owns ("report", "warning", "flowTask",
  // "flowBatch", "ruleBatch", "reportBatch", "warningBatch", "flowTaskBatch",
  // "reportCopyBatch", "flowTriggerRecord"), the reply's result decoded into `result`;
  // false for any other kind. A failure throws the kind's own message.
  virtual bool Create(const ctx::Context& c, std::string_view kind, std::string_view project,
                      const json::value& data, Result result) = 0;
  virtual void UpdateFlow(const ctx::Context& c, std::string_view project, std::string_view id,
                          const json::value& data, Result result) = 0;
};

struct Collaborators {
  std::shared_ptr<Departments> departments;
  std::shared_ptr<model::store::Reads> models;
  std::shared_ptr<TableData> table_data;
  std::shared_ptr<TableRecords> table_records;
  std::shared_ptr<setting::logic::Document> settings;  // the full document, read as the root user
  std::shared_ptr<SystemVariables> system_variables;
  std::shared_ptr<user::store::Reads> users;
  std::shared_ptr<PlatformReads> platform;
  std::shared_ptr<Roles> roles;
  std::shared_ptr<Catalogs> catalogs;
  std::shared_ptr<WarningPeople> warning_people;
  // The built-in root user (settings "Root.UserName"), who reads roles, departments and
  // settings whatever the request acts for.
  std::string root_user;

  // --- the writes: model creation and deletion, the forwarded creations ---
  std::shared_ptr<model::logic::ModelWrites> model_logic;  // null: model writes refused
  std::shared_ptr<PlatformWrites> platform_writes;         // null: forwarded creations refused
};

}  // namespace acquisition::logic
