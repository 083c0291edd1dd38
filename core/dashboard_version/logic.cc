/*
 * Applies the rights on dashboard versions and passes permitted reads and writes to the store.
 * Reads go by dashboard: root and administrators see everything, others only versions of
 * dashboards their record filters reach. Update, Replace and Delete go by creator instead, so they
 * read the stored version first and check it before writing. Both list forms share one rewriting
 * of the caller's query, which adds the limit on dashboards; one returns documents, the other
 * finished JSON text.
 */
#include <algorithm>
#include <optional>

#include "core/dashboard_version/logic_impl.h"
#include "core/frame/module/own_object.h"
#include "core/role/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/from_columns.h"
#include "lib/entity/kinds.h"
#include "lib/entity/related_once.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"
#include "lib/util/relation_keys.h"

namespace dashboard_version::logic {

namespace {

constexpr std::string_view kRelationTexts[] = {"dashboard.", "user."};
// Flat id keys and the relation each belongs to, so that a filter on "userId" is applied to
// "user".
constexpr util::query::RelationKey kRelationIdKeys[] = {{"userId", "user"}, {"dashboardId", "dashboard"}};

const entity::Schema& Kind() { return entity::DashboardDraftSchema(); }

// The creator a document names, or empty.
std::string NamedCreator(const json::object& doc) {
  const json::value* user = doc.if_contains("user");
  if (user == nullptr || !user->is_object()) return {};
  const json::value* id = user->get_object().if_contains("id");
  return id != nullptr && id->is_string() ? std::string(id->get_string()) : std::string();
}

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

Versions::Versions(Deps deps) : deps_(std::move(deps)) {}

bool Versions::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return role::logic::RootOrAdministrator(*deps_.roles, c, project, user_id, deps_.root_user);
}

// The ids of the dashboards whose versions the user may read. An empty list means none, not all,
// so callers must ask Unrestricted first and stop on an empty answer.
std::vector<std::string> Versions::Permitted(const ctx::Context& c, const std::string& project,
                                             const std::string& user_id) const {
  const std::vector<store::RecordGrant> grants = deps_.record_filters(c, project, user_id);
  if (grants.empty()) return {};
  return deps_.store->DashboardsOf(c, project, grants);
}

// Hands over whether the version exists, its stored creator and the creator the document names, so
// that a change of owner can be refused too. The role lookup goes along as a callback and runs
// only if RequireOwnObject calls it.
void Versions::RequireOwner(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const entity::Row& stored, const json::object& doc) const {
  frame::RequireOwnObject(user_id, !stored.Text("id").empty(), stored.Text("user"), NamedCreator(doc),
                        [&] { return Unrestricted(c, project, user_id); });
}

// Any caller may create a version. A non-empty text id in the document is kept, anything else is
// replaced by a new one. The creator is always the caller, whatever "user" the document holds.
std::string Versions::Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             json::object doc) const {
  const json::value* given = doc.if_contains("id");
  std::string id = given != nullptr && given->is_string() ? std::string(given->get_string()) : std::string();
  if (id.empty()) id = crypto::NewObjectID();
  doc["id"] = id;
  doc["user"] = json::object{{"id", user_id}};
  deps_.store->Create(c, project, Kind().ToEntity(doc));
  return id;
}

void Versions::Update(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id, json::object doc) const {
  RequireOwner(c, project, user_id, deps_.store->Get(c, project, id), doc);
  // The id of the request wins over one in the document; otherwise the owner check would cover one
  // version and the write another.
  doc["id"] = id;
  deps_.store->Update(c, project, Kind().ToEntity(doc));
}

void Versions::Replace(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       const std::string& id, json::object doc) const {
  RequireOwner(c, project, user_id, deps_.store->Get(c, project, id), doc);
  // As in Update, the checked id is forced into the document before it becomes a row.
  doc["id"] = id;
  deps_.store->Replace(c, project, Kind().ToEntity(doc));
}

json::object Versions::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           const std::string& id) const {
  if (!Unrestricted(c, project, user_id)) {
    const std::vector<std::string> permitted = Permitted(c, project, user_id);
    // Without any permitted dashboard the version need not be read.
    if (permitted.empty()) return {};
    entity::Row row = deps_.store->Get(c, project, id);
    // A version that does not exist and one outside the rights give the same empty document, so
    // the answer does not tell them apart.
    if (std::find(permitted.begin(), permitted.end(), row.Text("dashboard")) == permitted.end()) return {};
    return Kind().FromEntity(row);
  }
  const entity::Row row = deps_.store->Get(c, project, id);
  // This branch has no dashboard check that would stop a missing row, so the id is tested before
  // converting.
  if (row.Text("id").empty()) return {};
  return Kind().FromEntity(row);
}

// Prepares the caller's query in place. False means the user may see nothing: the caller must then
// answer an empty page and not run the query.
bool Versions::RewritePage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           db::QueryOption& option) const {
  json::object& filter = option.filter;
  // Checked ahead of the rights, so a filter on "online" fails for every user, even one who would
  // get an empty page.
  util::query::ForEachKeyAtPositions(filter, [](std::string_view key) {
    if (key == "online") util::query::FailFilter("versions have no online state");
  });
  if (!Unrestricted(c, project, user_id)) {
    const std::vector<std::string> permitted = Permitted(c, project, user_id);
    if (permitted.empty()) return false;
    // The limit is joined to the caller's filter as a further condition, so the filter can narrow
    // the result but not widen it. With "d1" permitted, a filter on dashboard "d9" matches
    // nothing.
    util::query::AddConjunct(filter, json::object{{"dashboard", json::object{{"$in", TextArray(permitted)}}}});
  }
  util::query::ProjectRelationFields(filter, kRelationTexts, option.project);
  util::query::MoveRelationIds(filter, kRelationIdKeys, option.project);
  util::query::ReadConditionTimes(filter.if_contains("createTime"));
  return true;
}

store::Page Versions::ReadPage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                               db::QueryOption option) const {
  if (!RewritePage(c, project, user_id, option)) return {};
  return deps_.store->Query(c, project, std::move(option));
}

Page Versions::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     db::QueryOption option) const {
  store::Page rows = ReadPage(c, project, user_id, std::move(option));
  Page out;
  out.count = rows.count;
  out.docs.reserve(rows.rows.size());
  // A page names few creators: each related row is converted once.
  entity::RelatedOnce convert(Kind());
  for (auto& row : rows.rows) out.docs.push_back(convert.Document(row, rows.related));
  return out;
}

// Gives the same page as Query, written as JSON text. The store may offer a flat read; when it
// returns none, the rows are read the ordinary way and written by the same converter.
PageText Versions::QueryText(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             db::QueryOption option) const {
  PageText out;
  if (!RewritePage(c, project, user_id, option)) {
    // An untouched text would be empty, which is no JSON document.
    out.json = "[]";
    return out;
  }
  // Read flat and written straight as text: no map per row, no document list to build and
  // write again, and each related document's text written once.
  entity::RelatedOnce convert(Kind());
  // The option is passed without a move, because the ordinary read below still needs it when there
  // is no flat page.
  std::optional<store::FlatPage> flat = deps_.store->QueryFlat(c, project, option);
  if (!flat) {
    store::Page rows = deps_.store->Query(c, project, std::move(option));
    out.count = rows.count;
    out.json.push_back('[');
    for (auto& row : rows.rows) {
      // The text holds just "[" before the first row, so a size above 1 means a row precedes this
      // one.
      if (out.json.size() > 1) out.json.push_back(',');
      convert.AppendText(out.json, row, rows.related);
    }
    out.json.push_back(']');
    return out;
  }
  out.count = flat->count;
  const db::FlatRows& rows = flat->rows;
  // Column positions are worked out once for the page, since all its rows share the same names.
  const entity::ColumnPositions at(Kind(), rows.names);
  out.json.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.json.push_back(',');
    // The values of all rows lie in one sequence, row after row. With 3 columns, row 2 starts at
    // value 6.
    convert.AppendText(out.json, at, rows.names, &rows.values[i * rows.names.size()], flat->related);
  }
  out.json.push_back(']');
  return out;
}

void Versions::Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id) const {
  const entity::Row stored = deps_.store->Get(c, project, id);
  // A delete names no new creator, hence the empty document. The check comes before the test for a
  // missing version, which then ends quietly without a store call.
  RequireOwner(c, project, user_id, stored, {});
  if (stored.Text("id").empty()) return;
  deps_.store->Delete(c, project, id);
}

}  // namespace dashboard_version::logic
