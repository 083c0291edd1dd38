// The record reads as stored: a page of a model's record table (or its archive copy, or one
// of the pseudo-tables "dept", "role", "user" and "warning") with the creators, last
// modifiers and related records of the page put in place of their ids, read in one batch
// per kind; grouped reads and counts; one record with its relations read field by field;
// the caller's focus rows ("table_data_focus", a reader of that table).
// Users reach an answer only in their typed form, which carries no password and no
// password history. Failures are thrown as errors::ResponseError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"
#include "lib/util/time_words.h"

namespace db {
class Client;
}
namespace model::store {
class Reads;
class RecordLayouts;
}  // namespace model::store
namespace platform::ops {
class Operations;
}
namespace record::store {
class Reads;
}
namespace redisdb {
class Client;
}
namespace setting::store {
class Dependency;
}

namespace record::query::store {

// Relation field key -> what its values point to: "dept", "role", "user", "warning",
// "node", "model" or a model id.
using RelateMapping = std::map<std::string, std::string>;

// Narrows the read of a related model's records (its document: "id", "schema",
// "permission", "function") to what the caller may view; false when the caller may view
// none of them. A null scope reads them all (the root user and administrators).
using RelatedScope = std::function<bool(const json::object& model, db::QueryOption& option)>;

struct Page {
  int64_t count = 0;  // filled when the option asks for the count
  std::vector<json::object> records;
};

struct Deps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<model::store::RecordLayouts> layouts;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const record::store::Reads> reads;
  // May be null: the warning service counts as absent.
  std::shared_ptr<const setting::store::Dependency> dependency;
  // May be null: the warning service counts as absent.
  std::shared_ptr<platform::ops::Operations> platform;
  // The realtime value hashes; may be null: every asset reads as having no values.
  std::shared_ptr<redisdb::Client> redis;
};

// The realtime values of the asset at `index` among the ids: the stored JSON text of each
// data point asked for, in their order (none for a point the asset has no value of); null
// when its read failed. The texts live for the call only.
using RealtimeVisit = std::function<void(size_t index, const std::vector<std::optional<std::string_view>>* texts)>;

class TableData {
 public:
  explicit TableData(Deps deps);

  // A page of `table` read with the model's record layout (the pseudo-tables with their
  // kinds). The projection is rewritten in place: "creator.<x>", "modifyUser.<x>" and
  // "<relation>.<x>" name what is read of the related records, and "id" is always read
  // when the option does not group.
  // `formats` names the model's time fields, whose texts compare as times.
  Page Query(const ctx::Context& c, const std::string& project, const std::string& table, db::QueryOption& query,
             const RelateMapping& relations, const json::object& model, const RelatedScope& scope = nullptr,
             const util::timeword::ColumnFormats* formats = nullptr) const;
  // The records of the table under the option as stored (the model's record layout): no
  // rewriting and nothing resolved.
  std::vector<json::object> Stored(const ctx::Context& c, const std::string& project, const std::string& table,
                                   const json::object& model, db::QueryOption query) const;
  // Of each record the option selects, the members of the keys as the stored record holds
  // them, in the keys' order (none where the record has no such member), of the columns
  // the option's projection names (every column when it names none): a long read makes no
  // document of each record and converts no column it does not hand over.
  using Members = std::vector<std::optional<json::value>>;
  std::vector<Members> StoredMembers(const ctx::Context& c, const std::string& project, const std::string& table,
                                     const json::object& model, db::QueryOption query,
                                     const std::vector<std::string>& keys) const;
  // The grouped rows as the storage answers them (an empty list when none matched).
  Page QueryGroup(const ctx::Context& c, const std::string& project, const std::string& table,
                  db::QueryOption query) const;
  int64_t Count(const ctx::Context& c, const std::string& project, const std::string& table,
                db::QueryOption query) const;
  // One record with creator, last modifier and relations resolved; an empty document when
  // the table has no such record. `stored` is the record as a write has just read it from
  // a model's table (not read again); null reads it.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                   const json::object& model, const RelateMapping& relations, const RelatedScope& scope = nullptr,
                   const json::object* stored = nullptr) const;

  // The given data points of the records' realtime value hashes
  // "<project>:<model>:<record>:data", read in one pipeline: `each` once per id, in order.
  void RealtimeValues(const std::string& project, const std::string& model_id, const std::vector<std::string>& ids,
                      const std::vector<std::string>& points, const RealtimeVisit& each) const;

  // The child records of the record ("table_record_schema" rows whose parent it is), each
  // {"tableId", "tableDataId"}; 400/record::codes::kParentLinksUnread when they cannot be read.
  std::vector<json::object> ChildLinks(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                       const std::string& id) const;
  // The display name other services cache for a model or asset ("<id>_Cache").
  std::string CachedName(const std::string& id) const;

  // The model document ("id", "title" and the keys asked for); none when there is no such
  // model.
  std::optional<json::object> Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                    const std::vector<std::string>& keys) const;
  // The focus rows ("table_data_focus") the filter matches.
  std::vector<entity::Row> FocusRows(const ctx::Context& c, const std::string& project, json::object filter) const;
  // Whether the dependency document lists the warning service.
  bool WarningPresent() const;

  db::Client& db() const { return *deps_.db; }
  const Deps& deps() const { return deps_; }

 private:
  Page PseudoTable(const ctx::Context& c, const std::string& project, const std::string& table,
                   db::QueryOption query) const;
  // The related records of a kind or model by id, read in one batch.
  std::map<std::string, json::object> Related(const ctx::Context& c, const std::string& project,
                                              const std::string& target, const std::vector<std::string>& ids,
                                              const json::object& projection, const RelatedScope& scope,
                                              int64_t failure_code) const;
  std::vector<json::object> ModelRecords(const ctx::Context& c, const std::string& project,
                                         const std::string& model_id, db::QueryOption q,
                                         const RelatedScope& scope) const;
  std::vector<json::object> Warnings(const ctx::Context& c, const std::string& project, json::object query) const;

  Deps deps_;
};

// The documents of a kind's rows ("dept", "role", "user") through its typed form.
std::vector<json::object> KindDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& kind, db::QueryOption q);

}  // namespace record::query::store
