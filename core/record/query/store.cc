/*
 * Reads records from the database and puts related documents in place of the ids they hold. A page
 * goes through Query, which rewrites the projection, reads the rows by the model's layout, gathers
 * the ids of the whole page, reads them through Related once per field and attaches the results;
 * Get does the same for one record, value by value. The names "dept", "role", "user" and "warning"
 * lead to built-in tables or the warning service instead of a model. The remaining reads return
 * stored rows, links or Redis point values without following relations. The methods share only the
 * dependencies given at construction.
 */
#include "core/record/query/store.h"

#include <set>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/setting/reads.h"
#include "lib/db/client.h"
#include "lib/db/flat_rows.h"
#include "lib/db/outside_names.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/entity/plain_row.h"
#include "lib/errors/response_error.h"
#include "lib/cache/command_names.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"
#include "lib/redis/reply_view.h"
#include "platform/ops/operations.h"

namespace record::query::store {

namespace query_store_detail {

// A null result means the name is no built-in kind, and the callers branch on it. "warning" gives
// null too, so code that dereferences the result has to deal with warnings first.
const entity::Schema* KindSchema(const std::string& kind) {
  if (kind == "dept") return &entity::DeptSchema();
  if (kind == "role") return &entity::RoleSchema();
  if (kind == "user") return &entity::UserSchema();
  return nullptr;
}

// Whatever is neither "dept" nor "role" gets the users' code, so callers ask only for names that
// KindSchema knows.
int64_t KindFailureCode(const std::string& kind) {
  if (kind == "dept") return record::codes::kDeptsUnread;
  if (kind == "role") return record::codes::kRolesUnread;
  return frame::codes::kUsersUnread;
}

// These names win over a model of the same id: Query and Get test them before they look at the
// model document.
bool IsPseudoTable(const std::string& table) {
  return table == "dept" || table == "role" || table == "user" || table == "warning";
}

// The text form of a scalar: texts as they are, numbers and truth values as written.
std::string ScalarText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool() ? "true" : "false";
  if (v.is_int64() || v.is_uint64() || v.is_double()) return json::Marshal(v);
  // Null, objects and lists have no scalar text.
  return "";
}

// What a relation value names: the ids of a JSON list text (replacing the text with the
// list), or the text itself as one id.
std::vector<std::string> GatherIds(json::value& value) {
  std::vector<std::string> ids;
  if (!value.is_string()) return ids;
  const std::string text(value.get_string());
  if (!json::MayHoldArray(text)) return {text};  // a plain id: no parse to fail
  // For example, the text ["a",{"id":"b"},3,"a"] gives the ids a, b and 3: repeats are dropped and
  // the order of first appearance is kept.
  try {
    json::value parsed = json::Parse(text);
    // Thrown only to reach the catch below, so a text that parses to something other than a list
    // is treated as one plain id.
    if (!parsed.is_array()) throw std::invalid_argument("no list");
    std::set<std::string> seen;
    for (const auto& e : parsed.get_array()) {
      std::string id;
      if (e.is_object()) {
        const json::value* inner = e.get_object().if_contains("id");
        if (inner && inner->is_string()) id = std::string(inner->get_string());
      } else {
        id = ScalarText(e);
      }
      if (seen.insert(id).second) ids.push_back(std::move(id));
    }
    // The value is replaced last, so on a failure above it is still the original text. Attach
    // depends on this: it walks a list, but looks a text up as a single id.
    value = std::move(parsed);
  } catch (const std::exception&) {
    ids = {text};
  }
  return ids;
}

// A related value with the documents of the map put in place of its ids: one id becomes
// its document (an unknown one stays), a list keeps the documents it finds, in order.
void Attach(json::value& value, const std::map<std::string, json::object>& docs) {
  if (value.is_string()) {
    // The document is copied, not moved, because several records of a page may name the same one.
    if (auto it = docs.find(std::string(value.get_string())); it != docs.end()) value = it->second;
    return;
  }
  if (!value.is_array()) return;
  // With documents for a and b, the list ["b","x","a"] becomes b's document followed by a's; x is
  // left out without an error.
  json::array out;
  for (const auto& e : value.get_array()) {
    const json::value* id = &e;
    // An element may be the id itself or an object that carries it under "id"; an object without
    // one is passed over.
    if (e.is_object()) id = e.get_object().if_contains("id");
    if (id == nullptr || !id->is_string()) continue;
    if (auto it = docs.find(std::string(id->get_string())); it != docs.end()) out.push_back(it->second);
  }
  value = std::move(out);
}

json::array IdList(const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.push_back(json::string(id));
  return out;
}

// Projection keys a read of related users may not name.
void DropSecrets(json::object& projection) {
  // erase returns the position to look at next, so the iterator moves on only when nothing was
  // removed. Stepping after an erase as well would skip a key, and a secret name could stay in.
  for (auto it = projection.begin(); it != projection.end();) {
    if (db::IsSecretName(it->key())) {
      it = projection.erase(it);
    } else {
      ++it;
    }
  }
}

// What the projection names of the creator (or last modifier): "creator" and
// "creator.<x>" move into the user projection, which always reads "id" and "name".
struct UserProjection {
  json::object fields;
  // `rest` is what follows "creator." and is empty for the bare key. After any call `fields` is
  // non-empty, which Query uses as the sign that the user was asked for. For example
  // "creator.phone" leads to id, name and phone.
  void Take(std::string_view rest, const json::value& v) {
    fields["id"] = 1;
    fields["name"] = 1;
    if (!rest.empty()) fields[rest] = v;
  }
};

}  // namespace query_store_detail

using namespace query_store_detail;

TableData::TableData(Deps deps) : deps_(std::move(deps)) {}

// `kind` must be one that KindSchema knows, since the schema is used unchecked. Failures of the
// read pass through, and the caller gives them their code.
std::vector<json::object> KindDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                   const std::string& kind, db::QueryOption q) {
  const entity::Schema* schema = KindSchema(kind);
  db::Holder holder;
  holder.type = &schema->Table();
  db.FindFilter(c, project, std::string(schema->TableName()), std::move(q), &holder);
  std::vector<json::object> out;
  out.reserve(holder.rows.size());
  for (const auto& row : holder.rows) out.push_back(schema->FromEntity(row));
  return out;
}

bool TableData::WarningPresent() const {
  if (!deps_.dependency || !deps_.platform) return false;
  std::shared_ptr<const json::object> doc = deps_.dependency->Get();
  if (!doc || doc->empty()) return false;
  const json::value* server = doc->if_contains("server");
  if (server == nullptr || !server->is_array()) return false;
  for (const auto& e : server->get_array()) {
    if (!e.is_object()) continue;
    const json::value* name = e.get_object().if_contains("name");
    if (name && name->is_string() && name->get_string() == "warning") return true;
  }
  return false;
}

// Call this only after WarningPresent() returned true, because the platform is used here without a
// check. Any failure is wrapped as a 400 with the warnings' own code.
std::vector<json::object> TableData::Warnings(const ctx::Context& c, const std::string& project,
                                              json::object query) const {
  json::value answer;
  try {
    deps_.platform->QueryWarn(c, project, "", "false", json::value(std::move(query)), &answer);
  } catch (...) {
    throw errors::WrapResponseWithField(std::current_exception(), 400, "", frame::codes::kWarningsUnread, nullptr, "");
  }
  std::vector<json::object> out;
  // An answer that is no list gives no warnings, and elements that are no objects are dropped;
  // neither is an error.
  if (answer.is_array()) {
    for (auto& e : answer.get_array()) {
      if (e.is_object()) out.push_back(std::move(e.get_object()));
    }
  }
  return out;
}

Page TableData::PseudoTable(const ctx::Context& c, const std::string& project, const std::string& table,
                            db::QueryOption query) const {
  Page page;
  if (table == "warning") {
    // Without the service the page is simply empty. With it, the count is not set from the answer,
    // unlike for the built-in tables below.
    if (WarningPresent()) page.records = Warnings(c, project, query.ToJson());
    return page;
  }
  const entity::Schema* schema = KindSchema(table);
  db::Holder holder;
  holder.type = &schema->Table();
  try {
    page.count = deps_.db->FindFilter(c, project, std::string(schema->TableName()), std::move(query), &holder);
  } catch (...) {
    throw errors::WrapResponseWithField(std::current_exception(), 400, "", KindFailureCode(table), nullptr, "");
  }
  for (const auto& row : holder.rows) page.records.push_back(schema->FromEntity(row));
  return page;
}

// Reads only the given keys of the model document, through the same Query other model reads use.
std::optional<json::object> TableData::Model(const ctx::Context& c, const std::string& project, const std::string& id,
                                             const std::vector<std::string>& keys) const {
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  for (const auto& key : keys) q.project[key] = 1;
  std::vector<entity::Row> rows;
  deps_.models->Query(c, project, q, &rows);
  // A missing model is told apart from an empty document. A caller going on with an empty one
  // would find no permission in it to apply.
  if (rows.empty()) return std::nullopt;
  return entity::TableSchema().FromEntity(rows.front());
}

std::vector<entity::Row> TableData::FocusRows(const ctx::Context& c, const std::string& project,
                                              json::object filter) const {
  const entity::Schema& kind = entity::TableDataStatusFocus();
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder holder;
  holder.type = &kind.Table();
  deps_.db->FindFilter(c, project, std::string(kind.TableName()), std::move(q), &holder);
  // rows is a member of a local object, so without the explicit move the return would copy each
  // row.
  return std::move(holder.rows);
}

// An empty scope reads the records without any view, and then the schema is all that is needed of
// the model. With a scope, "permission" and "function" are fetched too, for the scope to judge by.
std::vector<json::object> TableData::ModelRecords(const ctx::Context& c, const std::string& project,
                                                  const std::string& model_id, db::QueryOption q,
                                                  const RelatedScope& scope) const {
  // One read of the model serves its layout and the caller's view of it.
  std::optional<json::object> model =
      Model(c, project, model_id, scope ? std::vector<std::string>{"schema", "permission", "function"}
                                        : std::vector<std::string>{"schema"});
  if (!model) return {};
  // The scope is asked before the records are read and is handed the query along with the model.
  // False ends the read with an empty list, which the caller cannot tell from finding no record.
  if (scope && !scope(*model, q)) return {};
  auto layout = deps_.layouts->RecordLayout(project, *model);
  // The holder keeps only a raw pointer to the layout, so the shared `layout` has to stay alive
  // until the rows are converted.
  db::Holder holder;
  holder.type = layout.get();
  deps_.db->FindFilter(c, project, model_id, std::move(q), &holder);
  std::vector<json::object> out;
  out.reserve(holder.rows.size());
  for (const auto& row : holder.rows) out.push_back(entity::HeldRowToJson(*layout, row));
  return out;
}

// Reads the documents behind `ids` and returns them by id; an id that was not found is just
// missing from the map. `failure_code` is used for the built-in kinds alone: warnings bring their
// own code, and failures of a model read pass through unchanged.
std::map<std::string, json::object> TableData::Related(const ctx::Context& c, const std::string& project,
                                                       const std::string& target,
                                                       const std::vector<std::string>& ids,
                                                       const json::object& projection, const RelatedScope& scope,
                                                       int64_t failure_code) const {
  std::map<std::string, json::object> out;
  db::QueryOption q;
  q.filter = json::object{{"id", IdList(ids)}};
  std::vector<json::object> docs;
  if (target == "warning") {
    if (!WarningPresent()) return out;
    docs = Warnings(c, project, json::object{{"filter", q.filter}});
  } else if (KindSchema(target) != nullptr) {
    // The projection is taken as given here, so it must either be empty, as from Get, or name
    // "id", as Query's do. A document that comes back without its id cannot be keyed and is
    // dropped at the end.
    q.project = projection;
    // The projection comes from the caller's option, where "creator.<x>" may name any column, so
    // the secret ones are removed before the read.
    if (target == "user") DropSecrets(q.project);
    try {
      docs = KindDocs(*deps_.db, c, project, target, std::move(q));
    } catch (...) {
      throw errors::WrapResponseWithField(std::current_exception(), 400, "", failure_code, nullptr, "");
    }
  } else {
    q.project = json::object{{"id", 1}};
    // For models the values of the projection are flattened to 1, and "id" is added above because
    // the result is keyed by it.
    for (const auto& [k, v] : projection) q.project[k] = 1;
    docs = ModelRecords(c, project, target, std::move(q), scope);
  }
  for (auto& doc : docs) {
    const json::value* id = doc.if_contains("id");
    if (id && id->is_string()) out[std::string(id->get_string())] = std::move(doc);
  }
  return out;
}

// The caller's `query` is changed: its projection is replaced by the rewritten one. `formats` may
// be null and then picks the plain read. `scope` limits the related model records only; the page
// itself is read as `query` says.
Page TableData::Query(const ctx::Context& c, const std::string& project, const std::string& table,
                      db::QueryOption& query, const RelateMapping& relations, const json::object& model,
                      const RelatedScope& scope, const util::timeword::ColumnFormats* formats) const {
  if (IsPseudoTable(table)) return PseudoTable(c, project, table, query);

  // The projection rewritten: related reads take what names them.
  UserProjection creators, modifiers;
  std::map<std::string, json::object> related_projection;
  json::object projection;
  for (const auto& [key, value] : query.project) {
    const std::string k(key);
    if (k == "creator" || k.starts_with("creator.")) {
      projection["creator"] = 1;
      // 8 is the length of "creator.", as 11 below is that of "modifyUser.", so what is passed on
      // is the name after the dot.
      creators.Take(k == "creator" ? "" : std::string_view(k).substr(8), value);
      continue;
    }
    if (k == "modifyUser" || k.starts_with("modifyUser.")) {
      projection["modifyUser"] = 1;
      modifiers.Take(k == "modifyUser" ? "" : std::string_view(k).substr(11), value);
      continue;
    }
    // The part before the first dot decides whether a relation is meant. With
    // {"site":1,"site.name":1} and a relation "site", the record is read with "site" and the
    // related read gets id and name.
    const std::string head = k.substr(0, k.find('.'));
    auto rel = relations.find(head);
    if (rel == relations.end()) {
      projection[k] = value;
      continue;
    }
    if (head == k) projection[k] = value;
    if (rel->second == "warning") {
      // Warnings are read without a projection, but the empty entry must exist: the gathering
      // below goes over related_projection to find the fields.
      related_projection[head] = json::object();
      continue;
    }
    json::object& p = related_projection[head];
    p["id"] = 1;
    if (k.size() > head.size()) p[k.substr(head.size() + 1)] = value;
  }
  // A row of a grouped query stands for several records and has no id of its own, so the id is
  // added only when nothing is grouped.
  if (query.group_by.empty()) projection["id"] = 1;
  query.project = std::move(projection);

  auto layout = deps_.layouts->RecordLayout(project, model);
  db::Holder holder;
  holder.type = layout.get();
  Page page;
  page.count = formats ? deps_.db->FindFilterTable(c, project, table, query, &holder, *formats)
                       : deps_.db->FindFilter(c, project, table, query, &holder);
  page.records.reserve(holder.rows.size());
  for (const auto& row : holder.rows) page.records.push_back(entity::HeldRowToJson(*layout, row));

  // The ids of the page, by kind.
  std::vector<std::string> creator_ids, modifier_ids;
  std::map<std::string, std::vector<std::string>> relation_ids;
  for (auto& record : page.records) {
    if (!creators.fields.empty()) {
      if (const json::value* v = record.if_contains("creator"); v && v->is_string()) {
        creator_ids.emplace_back(v->get_string());
      }
    }
    if (!modifiers.fields.empty()) {
      if (const json::value* v = record.if_contains("modifyUser"); v && v->is_string()) {
        modifier_ids.emplace_back(v->get_string());
      }
    }
    for (const auto& [field, p] : related_projection) {
      // The entry is made even when the record has no such field, so each projected relation
      // appears in relation_ids as soon as the page has a record.
      std::vector<std::string>& gathered = relation_ids[field];
      if (json::value* v = record.if_contains(field)) {
        // GatherIds also turns a list text inside the record into a real list, the form Attach
        // needs further down.
        for (auto& id : GatherIds(*v)) gathered.push_back(std::move(id));
      }
    }
  }
  // Nothing on the page names another document, so no further read is made. An empty page ends
  // here too.
  if (creator_ids.empty() && modifier_ids.empty() && relation_ids.empty()) return page;

  auto users = [&](const std::vector<std::string>& ids, const UserProjection& p, int64_t code) {
    // No ids, no read: the database is not asked with an empty id list.
    if (ids.empty()) return std::map<std::string, json::object>();
    // The null scope is harmless to the result, since Related applies a scope only to model
    // records. The code differs per call, so a failure tells whether creators or modifiers were
    // unread.
    return Related(c, project, "user", ids, p.fields, nullptr, code);
  };
  const auto creator_docs = users(creator_ids, creators, frame::codes::kCreatorsUnread);
  const auto modifier_docs = users(modifier_ids, modifiers, frame::codes::kModifiersUnread);
  std::map<std::string, std::map<std::string, json::object>> related;
  for (const auto& [field, ids] : relation_ids) {
    auto rel = relations.find(field);
    if (rel == relations.end()) continue;
    // One read serves all records of the page for this field. The code 0 given for warnings and
    // models is not thrown, because Related uses its code for built-in kinds only.
    related[field] = ids.empty() ? std::map<std::string, json::object>()
                                 : Related(c, project, rel->second, ids, related_projection[field], scope,
                                           KindSchema(rel->second) ? KindFailureCode(rel->second) : 0);
  }

  // A user that was not found leaves his id as text in the record, so a consumer may meet either a
  // text or an object in "creator" and "modifyUser".
  for (auto& record : page.records) {
    if (json::value* v = record.if_contains("creator"); v && v->is_string()) {
      if (auto it = creator_docs.find(std::string(v->get_string())); it != creator_docs.end()) *v = it->second;
    }
    if (json::value* v = record.if_contains("modifyUser"); v && v->is_string()) {
      if (auto it = modifier_docs.find(std::string(v->get_string())); it != modifier_docs.end()) *v = it->second;
    }
    for (const auto& [field, docs] : related) {
      if (json::value* v = record.if_contains(field)) Attach(*v, docs);
    }
  }
  return page;
}

// The records as the table holds them, with users and relations left as ids. Failures of the read
// go to the caller unwrapped.
std::vector<json::object> TableData::Stored(const ctx::Context& c, const std::string& project,
                                           const std::string& table, const json::object& model,
                                           db::QueryOption query) const {
  auto layout = deps_.layouts->RecordLayout(project, model);
  db::Holder holder;
  holder.type = layout.get();
  deps_.db->FindFilter(c, project, table, std::move(query), &holder);
  std::vector<json::object> out;
  out.reserve(holder.rows.size());
  for (const auto& row : holder.rows) out.push_back(entity::HeldRowToJson(*layout, row));
  return out;
}

// Reads only the members named by `keys`, converting single values instead of building a document
// per record. In the result, out[r][k] belongs to row r and keys[k].
std::vector<TableData::Members> TableData::StoredMembers(const ctx::Context& c, const std::string& project,
                                                        const std::string& table, const json::object& model,
                                                        db::QueryOption query,
                                                        const std::vector<std::string>& keys) const {
  auto layout = deps_.layouts->RecordLayout(project, model);
  // The columns of each key in layout order: a later column of the same member replaces
  // an earlier one, as in the record's document.
  std::vector<std::vector<const entity::Column*>> columns(keys.size());
  for (const auto& col : layout->columns) {
    // An empty projection leaves no column out. This must run before the query is moved into the
    // read below.
    if (!query.project.empty() && !query.project.contains(col.name)) continue;
    for (size_t k = 0; k < keys.size(); ++k) {
      // The stored pointers refer to the layout's own columns and are valid as long as `layout` is
      // held.
      if (col.json_key == keys[k]) columns[k].push_back(&col);
    }
  }
  db::FlatRows rows;
  deps_.db->FindFilterFlat(c, project, table, std::move(query), layout.get(), &rows);
  // Each column's place among those read; a column not read holds NULL.
  const entity::Value none;
  std::vector<std::vector<std::pair<const entity::Column*, size_t>>> places(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    // The place of each column is looked up once here, not once per row.
    for (const entity::Column* col : columns[k]) places[k].emplace_back(col, rows.Find(col->name));
  }
  std::vector<Members> out(rows.size(), Members(keys.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t k = 0; k < keys.size(); ++k) {
      for (const auto& [col, at] : places[k]) {
        const entity::Value& v = at == std::string_view::npos ? none : rows.At(r, at);
        // A column that yields no member leaves standing what an earlier column of the same key
        // has set.
        if (auto member = entity::MemberJson(*col, v)) out[r][k] = std::move(member);
      }
    }
  }
  return out;
}

// Calls `each` with the index of an id and its values, one per point in the order of `points`,
// with an empty optional where there is none. A null pointer instead of the list means the read of
// that id failed. The texts are views into the reply, so a visitor has to copy what it wants to
// keep.
void TableData::RealtimeValues(const std::string& project, const std::string& model_id,
                               const std::vector<std::string>& ids, const std::vector<std::string>& points,
                               const RealtimeVisit& each) const {
  // Without Redis, or with no points to ask for, each id is still visited, with empty values and
  // not as a failure.
  if (!deps_.redis || points.empty()) {
    const std::vector<std::optional<std::string_view>> none(points.size());
    for (size_t i = 0; i < ids.size(); ++i) each(i, &none);
    return;
  }
  // The points alone: an asset's hash holds every point it has, and a query asks for one
  // or a few.
  std::vector<redisdb::Command> commands;
  commands.reserve(ids.size());
  const std::string prefix = naming::RecordStatePrefix(project, model_id);
  for (const auto& id : ids) {
    redisdb::Command& c = commands.emplace_back();
    // The key is args[1], right after the command name: HMGET, key, then the points. The 2 in the
    // reserve below counts these first two.
    c.key_index = 1;
    c.args.reserve(2 + points.size());
    c.args.emplace_back("HMGET");
    std::string& key = c.args.emplace_back();
    // The 5 is the length of ":data", so the key is built in a single allocation.
    key.reserve(prefix.size() + id.size() + 5);
    key.append(prefix).append(id).append(":data");
    c.args.insert(c.args.end(), points.begin(), points.end());
  }
  const auto failed = [&](size_t i) {
    logger::Warnf("Redis批量查询中查询条件为%s的查询结果出现错误", "HMGET " + prefix + ids[i] + ":data");
    each(i, nullptr);
  };
  // Each reply is read where the connection left it, not copied.
  std::vector<std::optional<std::string_view>> texts;
  size_t visited = 0;
  try {
    deps_.redis->VisitBatch(commands, [&](size_t i, const redisdb::ReplyView& reply) {
      // Counted before the visitor runs, so a reply already handed over is not reported again when
      // the batch breaks. With five ids and an error after the third reply, visited is 3 and only
      // the ids at 3 and 4 are reported as failed.
      visited = i + 1;
      if (redisdb::parse::OptionalStringViews(reply, &texts)) {
        each(i, &texts);
      } else {
        // A reply that is no list of optional texts fails its own id only; the batch goes on.
        failed(i);
      }
    });
  } catch (const redisdb::Error&) {
    // A batch that failed as a whole: the reads not handed over failed.
    for (size_t i = visited; i < ids.size(); ++i) failed(i);
  }
}

// Finds the records that name record `id` of model `model_id` as their parent, and returns where
// each one lives: its model and its record id.
std::vector<json::object> TableData::ChildLinks(const ctx::Context& c, const std::string& project,
                                               const std::string& model_id, const std::string& id) const {
  const entity::Schema& kind = entity::TableDataParent();
  db::QueryOption q;
  q.filter = json::object{{"tableParentId", model_id}, {"tableDataParentId", json::array{json::string(id)}}};
  db::Holder holder;
  holder.type = &kind.Table();
  try {
    deps_.db->FindFilter(c, project, std::string(kind.TableName()), std::move(q), &holder);
  } catch (...) {
    throw errors::WrapResponseWithField(std::current_exception(), 400, "", record::codes::kParentLinksUnread, nullptr,
                                        "");
  }
  std::vector<json::object> out;
  for (const auto& row : holder.rows) {
    out.push_back(json::object{{"tableId", row.Text("tableId")}, {"tableDataId", row.Text("tableDataId")}});
  }
  return out;
}

std::string TableData::CachedName(const std::string& id) const { return cache::CachedName(deps_.redis.get(), id); }

Page TableData::QueryGroup(const ctx::Context& c, const std::string& project, const std::string& table,
                           db::QueryOption query) const {
  // The holder is given no type, unlike in the other reads: the columns of a grouped result come
  // from the query and not from the model's layout, so the rows are converted as plain ones.
  db::Holder holder;
  Page page;
  page.count = deps_.db->FindFilter(c, project, table, std::move(query), &holder);
  for (const auto& row : holder.rows) page.records.push_back(entity::PlainRowToJson(row));
  return page;
}

int64_t TableData::Count(const ctx::Context& c, const std::string& project, const std::string& table,
                         db::QueryOption query) const {
  return deps_.db->Count(c, project, table, std::move(query));
}

// Related documents are read one level deep, because the calls to itself pass no relations. A
// caller that already has the record passes it as `stored` and saves the read; it is copied, so
// his document stays unchanged.
json::object TableData::Get(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& id, const json::object& model, const RelateMapping& relations,
                            const RelatedScope& scope, const json::object* stored) const {
  if (IsPseudoTable(table)) {
    if (table == "warning") {
      if (!WarningPresent()) return {};
      try {
        json::value doc;
        deps_.platform->GetWarn(c, project, "false", id, &doc);
        return doc.is_object() ? doc.get_object() : json::object();
      } catch (const std::exception& e) {
        // A single warning that cannot be read is logged and comes back empty, whereas on a page
        // the same failure throws.
        logger::Errorf("获取关联的报警信息失败:%s", e.what());
        return {};
      }
    }
    const entity::Schema* schema = KindSchema(table);
    entity::Row row;
    try {
      deps_.db->FindByID(c, project, std::string(schema->TableName()), db::Param(id), &row, &schema->Table());
    } catch (const std::exception&) {
      // A failed read is treated like an unknown id: the row is emptied, so nothing half filled is
      // converted.
      row = {};
    }
    return schema->FromEntity(row);
  }

  json::object record = stored ? *stored : deps_.reads->Get(c, project, table, id, model).value_or(json::object());
  // An unknown record comes back as an empty object, and nothing related is read for it.
  if (record.empty()) return record;
  for (const char* key : {"creator", "modifyUser"}) {
    json::value* v = record.if_contains(key);
    if (v == nullptr || !v->is_string()) continue;
    const std::string user_id(v->get_string());
    *v = Get(c, project, "user", user_id, {}, {}, nullptr);
  }
  for (const auto& [field, target] : relations) {
    json::value* v = record.if_contains(field);
    if (v == nullptr || v->is_null()) continue;
    // Only a text with a bracket is tried as a list: ["a","b"] becomes one, while x[1 fails to
    // parse and stays a single id.
    if (v->is_string() && v->get_string().find('[') != json::string::npos) {
      try {
        json::value parsed = json::Parse(v->get_string());
        if (parsed.is_array()) *v = std::move(parsed);
      } catch (const std::exception&) {
      }
    }
    if (v->is_string()) {
      const std::string one(v->get_string());
      // Built-in kinds and warnings go through this method again, where failures turn into an
      // empty result. Records of a model need the scope instead, so they are read below.
      if (KindSchema(target) != nullptr || target == "warning") {
        *v = Get(c, project, target, one, {}, {}, nullptr);
        continue;
      }
      try {
        // A record that is gone, one outside the scope and a read that failed all end as an empty
        // object in the field; only the failure is logged.
        std::vector<json::object> docs = ModelRecords(c, project, target, [&] {
          db::QueryOption q;
          q.filter = json::object{{"id", one}};
          return q;
        }(), scope);
        *v = docs.empty() ? json::object() : std::move(docs.front());
      } catch (const std::exception& e) {
        logger::Warnf("关联的表记录已不存在:%s,%s", target, one);
        *v = json::object();
      }
      continue;
    }
    if (!v->is_array()) continue;
    std::vector<std::string> ids;
    // Numbers are turned into text, since Related takes ids as text: [1,"b"] is asked as "1" and
    // "b".
    for (const auto& e : v->get_array()) ids.push_back(ScalarText(e));
    json::array docs;
    try {
      // The map is sorted by id, so the documents come in id order and not in that of the stored
      // list: ["b","a"] gives a's document first. If the read throws, `docs` is still empty and
      // the field becomes an empty list.
      for (auto& [_, doc] : Related(c, project, target, ids, {}, scope, 0)) docs.push_back(std::move(doc));
    } catch (const std::exception& e) {
      logger::Warnf("关联的表记录已不存在:%s,%s", target, "");
    }
    *v = std::move(docs);
  }
  return record;
}

}  // namespace record::query::store
