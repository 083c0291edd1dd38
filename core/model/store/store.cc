// The model rows: id and title checks, the permitted ids, counts, lists and single reads.
#include "core/model/store/store.h"

#include <algorithm>
#include <cctype>

#include "core/frame/errors.h"
#include "core/model/errors.h"
#include "core/model/store/store_support.h"
#include "lib/db/sql.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/model_id.h"
#include "lib/entity/to_string.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/naming/store_names.h"

namespace model::store {

namespace store_detail {

using support::kTable;
using support::Where;

std::string Trimmed(std::string_view s) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// Whether the id is the name of a table the service keeps itself, or of an archive copy.
bool NamesServiceTable(std::string_view id) {
  const std::string lower = AsciiLower(id);
  if (lower.ends_with(kArchiveSuffix)) return true;
  for (std::string_view name : entity::FixedTableNames()) {
    const std::string table = AsciiLower(name);
    if (lower == table || lower == entity::ArchiveTableName(table)) return true;
  }
  return false;
}

bool FitsLimit(std::string_view name, entity::IdentifierLimit limit) {
  return (limit.bytes == 0 || name.size() <= limit.bytes) && (limit.chars == 0 || CodePoints(name) <= limit.chars);
}

[[noreturn]] void Taken(const std::string& id) {
  throw errors::New400Response(model::codes::kTakenID, "表标识[%s]已被占用", id);
}

[[noreturn]] void TakenAsKey(const std::string& id, const std::string& fault) {
  throw errors::New400Response(model::codes::kTakenID, "表标识[%s]已被占用: %s", id, fault);
}

// The ":"-prefixes of an id ("a:b:c": "a", "a:b").
std::vector<std::string> ColonPrefixes(const std::string& id) {
  std::vector<std::string> out;
  for (size_t at = id.find(':'); at != std::string::npos; at = id.find(':', at + 1)) out.push_back(id.substr(0, at));
  return out;
}

}  // namespace store_detail

using namespace store_detail;

TableSchema::TableSchema(std::shared_ptr<db::Client> db, std::shared_ptr<layout::LayoutCaches> caches)
    : db_(std::move(db)), caches_(std::move(caches)) {}

entity::IdentifierLimit TableSchema::ColumnLimit() const { return db_->identifier_limit(); }

bool TableSchema::TransactionalDDL() const { return db_->transactional_ddl(); }

void TableSchema::CheckID(const ctx::Context& c, std::string_view project, const std::string& id,
                          const std::string& old_id) const {
  if (Trimmed(id).empty()) throw errors::New400Response(model::codes::kBlankID, "");
  if (!entity::ModelIdCharacters(id) || CodePoints(id) > kMaxModelIDLength ||
      !FitsLimit(id + std::string(kArchiveSuffix), db_->identifier_limit())) {
    throw errors::New400Response(model::codes::kBadID, "");
  }
  // Checked also against the old id: a PUT of an unknown id inserts the model.
  if (NamesServiceTable(id)) Taken(id);
  // The model's Redis keys must not take the shape of another key: a cache's, or one with
  // a suffix the caches add.
  if (const std::string fault = naming::ModelIdFault(id, {}); !fault.empty()) TakenAsKey(id, fault);
  if (id == old_id) return;
  RefuseMeetingKeys(c, project, id);
  // The id names a table: the models must differ as the engine's table names do.
  int64_t n = 0;
  try {
    n = db_->CountWhere(c, project, kTable, db_->SameTableName("id", id));
  } catch (...) {
    if (!db::ReadsAsEmpty(*db_, project, std::current_exception())) throw;
  }
  if (n > 0) Taken(id);
}

void TableSchema::RefuseMeetingKeys(const ctx::Context& c, std::string_view project, const std::string& id) const {
  // The models whose id is a ":"-prefix of this one, or this one + ":" + more. The pattern
  // may match more ("_" matches any character, MySQL ignores letter case): the exact rule
  // decides.
  json::array alternatives{json::object{{"id", json::object{{"$regex", "^" + id + ":"}}}}};
  if (const std::vector<std::string> prefixes = ColonPrefixes(id); !prefixes.empty()) {
    alternatives.push_back(json::object{{"id", json::object{{"$in", support::TextList(prefixes)}}}});
  }
  std::vector<std::string> others;
  try {
    for (const auto& row : support::ReadKind(*db_, c, project, entity::TableSchema(),
                                             json::object{{"$or", std::move(alternatives)}}, json::object{{"id", 1}})) {
      others.push_back(row.Text("id"));
    }
  } catch (...) {
    if (!db::ReadsAsEmpty(*db_, project, std::current_exception())) throw;
  }
  if (const std::string fault = naming::ModelIdFault(id, others); !fault.empty()) TakenAsKey(id, fault);
}

void TableSchema::CheckTitle(const ctx::Context& c, std::string_view project, const std::string& id,
                             const std::string& title, const std::string& catalog_id) const {
  if (Trimmed(title).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  db::QueryOption q;
  q.filter = Where("id", json::object{{"$ne", id}});
  q.filter["title"] = title;
  if (!catalog_id.empty()) q.filter["catalog"] = catalog_id;
  if (db_->Count(c, project, kTable, std::move(q), &entity::TableSchema().Table()) > 0) {
    throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", title);
  }
}

std::vector<std::string> TableSchema::GetFilterIDs(const ctx::Context& c, std::string_view project,
                                                   const std::string& user_id, const json::object& login_info) const {
  std::vector<std::string> permitted;
  if (const json::value* p = login_info.if_contains("tableFilterPermission"); p && p->is_array()) {
    for (const auto& v : p->get_array()) permitted.push_back(entity::ToString(v));
  }
  const auto& kind = entity::TableSchema();
  std::vector<std::string> out;
  for (const auto& row : support::ReadKind(*db_, c, project, kind, Where("creator", json::string(user_id)))) {
    out.push_back(row.Text("id"));
  }
  if (!permitted.empty()) {
    for (const auto& row : support::ReadKind(*db_, c, project, kind, Where("id", support::TextList(permitted)))) {
      support::AddOnce(out, row.Text("id"));
    }
  }
  return out;
}

int64_t TableSchema::Count(const ctx::Context& c, std::string_view project, db::QueryOption query) const {
  return db_->Count(c, project, kTable, std::move(query), &entity::TableSchema().Table());
}

int64_t TableSchema::Query(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                           std::vector<entity::Row>* rows) const {
  auto joins = support::SplitJoins(query.project, {"creator", "catalog"});
  query.project["id"] = 1;
  query.project["title"] = 1;
  db::Holder h;
  h.type = &entity::TableSchema().Table();
  const int64_t count = db_->FindFilter(c, project, kTable, query, &h);

  // Each join: the ids the rows name, their rows read at once, attached by id.
  struct Join {
    const char* name;
    const entity::Schema& kind;
    int64_t failure_code;
  };
  const Join join_kinds[] = {{"creator", entity::UserSchema(), frame::codes::kCreatorsUnread},
                             {"catalog", entity::CatalogSchema(), frame::codes::kCatalogsUnread}};
  for (const auto& j : join_kinds) {
    const auto& projection = joins.Of(j.name);
    if (!projection) continue;
    std::vector<std::string> ids;
    for (const auto& row : h.rows) {
      if (!row.Text(j.name).empty()) support::AddOnce(ids, row.Text(j.name));
    }
    if (ids.empty()) continue;
    std::vector<entity::Row> found;
    found = errors::WithCode(j.failure_code, [&] {
      return support::ReadKind(*db_, c, project, j.kind, Where("id", support::TextList(ids)), *projection);
    });
    for (auto& row : h.rows) {
      for (const auto& f : found) {
        if (f.Text("id") == row.Text(j.name)) row.SetRelated(j.name, f);
      }
    }
  }
  *rows = std::move(h.rows);
  return count;
}

entity::Row TableSchema::Get(const ctx::Context& c, std::string_view project, const std::string& id) const {
  entity::Row row;
  const auto& kind = entity::TableSchema();
  if (!db_->FindByID(c, project, kTable, id, &row, &kind.Table())) return kind.NewRow();
  // A creator or catalog that cannot be read leaves the model readable.
  const auto attach = [&](const char* relation, const entity::Schema& related) {
    const std::string related_id = row.Text(relation);
    if (related_id.empty()) return;
    entity::Row found = related.NewRow();
    try {
      db_->FindByID(c, project, related.TableName(), related_id, &found, &related.Table());
    } catch (const std::exception&) {
      found = related.NewRow();
    }
    row.SetRelated(relation, std::move(found));
  };
  attach("creator", entity::UserSchema());
  std::vector<std::string> dashboard_ids;
  for (const auto& link : support::ReadKind(*db_, c, project, entity::TableDashboard(), Where("tableId", json::string(id)))) {
    dashboard_ids.push_back(link.Text("dashboardId"));
  }
  json::array ids_doc = support::TextList(dashboard_ids);
  row.carried["dashboardIds"] = ids_doc;
  if (!dashboard_ids.empty()) {
    errors::WithCode(frame::codes::kDashboardsUnread, [&] {
      row.related["dashboard"] =
          support::ReadKind(*db_, c, project, entity::DashboardSchema(), Where("id", std::move(ids_doc)));
    });
  }
  attach("catalog", entity::CatalogSchema());
  return row;
}

}  // namespace model::store
