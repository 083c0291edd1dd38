/*
 * Reads and writes dashboard rows together with what depends on them: each user's favourite flag,
 * the grants in role permission lists, and the home dashboards of roles and users. A read splits
 * the requested projection, fetches the dashboards and then attaches their related rows through
 * the functions of store_relations. A write hands its steps as one body to RunWrap, which runs
 * them in a single transaction and starts them again when a role's permissions changed meanwhile.
 * A body can therefore run several times and must leave what it captured fit for the next run. The
 * favourite flag travels in the "focus" field of a dashboard row but is stored in rows of its own,
 * so the writes take it out of the dashboard's columns.
 */
#include "core/dashboard/store.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/dashboard/errors.h"
#include "core/dashboard/store/store_relations.h"
#include "core/frame/errors.h"
#include "core/role/reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/flat_rows.h"
#include "lib/db/store_helpers.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace dashboard::store {

namespace {

constexpr std::string_view kDashboard = "dashboard";
constexpr std::string_view kFocus = "dashboard_focus";

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The name scope of a dashboard: its catalog and site, each only when given.
json::object NameScope(std::string_view id, std::string_view name, std::string_view catalog, std::string_view site) {
  // Leaving out the dashboard's own id lets it be saved again under its present name. A missing
  // catalog or site widens the scope: without a catalog, the name is compared across all catalogs.
  json::object filter{{"id", json::object{{"$ne", id}}}, {"name", name}};
  if (!catalog.empty()) filter["catalog"] = catalog;
  if (!site.empty()) filter["site"] = site;
  return filter;
}

// The next recycle-bin candidate after `taken`: name_1, then the last "_" number plus one.
std::string NextRecycledName(std::string_view name, const std::string& current) {
  // For the name "A" the candidates run "A_1", "A_2" and so on; "A_9" is followed by "A_10".
  if (current.empty()) return std::string(name) + "_1";
  // Cutting at the last "_" keeps those inside the name: "a_b_1" becomes "a_b_2".
  const size_t cut = current.rfind('_');
  const std::string_view last = cut == std::string::npos ? std::string_view(current) : std::string_view(current).substr(cut + 1);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
  // The whole tail has to be a number that is not negative. "3x" stops the parse before the end,
  // and an empty tail or one too large for int64 fails as well.
  if (last.empty() || ec != std::errc() || end != last.data() + last.size() || n < 0) {
    throw errors::NewResponseWithField(400, "name", codes::kBadRecycledName, json::object(), "");
  }
  return current.substr(0, cut == std::string::npos ? 0 : cut) + "_" + std::to_string(n + 1);
}

// The longest run of the id that neither JSON nor the pattern search changes: a search for
// it finds every text holding the id, and never fewer.
std::string SearchNeedle(std::string_view id) {
  // For "ab_12-3" the runs are "ab" and "12-3", and "12-3" is returned. An id without a plain
  // character gives an empty needle, which the caller must handle.
  std::string best, run;
  for (char ch : id) {
    // A "." in a pattern matches any character, itself included, so keeping it can only widen the
    // search. The cast is needed because isalnum is undefined for negative char values.
    const bool plain = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.';
    if (plain) {
      run.push_back(ch);
      // The comparison is strict, so of two runs of equal length the first is kept.
      if (run.size() > best.size()) best = run;
    } else {
      run.clear();
    }
  }
  return best;
}

// Roles and users whose home dashboard is `id` get an empty home dashboard. The search
// narrows the rows; the decoded "did" decides, so the id is matched as it stands.
// `reset` is the owner's write of the home dashboards of the rows an option selects.
using ResetHomes = void (*)(const ctx::Context&, db::SimpleClient&, std::string_view, db::QueryOption);
void ResetHomeReferences(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view table,
                         std::string_view id, ResetHomes reset) {
  db::QueryOption q;
  // This filter stands when the id has no searchable run: every row with a home dashboard is then
  // read and checked below.
  q.filter["dashboard"] = json::object{{"$ne", nullptr}};
  if (const std::string needle = SearchNeedle(id); !needle.empty()) {
    q.filter["dashboard"] = json::object{{"$regex", needle}};
  }
  // Only the id and the text to decode are needed from each row.
  q.project = {{"id", 1}, {"dashboard", 1}};
  db::Holder h;
  tx.FindMany(c, project, table, std::move(q), &h);
  json::array homes;
  for (const auto& row : h.rows) {
    const std::string text = row.Text("dashboard");
    json::value home;
    try {
      home = json::Parse(text);
    } catch (const std::exception&) {
      // Text that is not JSON cannot name the dashboard, so the row is left as it is and the
      // deletion goes on.
      continue;
    }
    const json::value* did = home.is_object() ? home.get_object().if_contains("did") : nullptr;
    // The exact comparison is what protects other dashboards: a search for "12" also finds rows
    // whose home is "123".
    if (did == nullptr || !did->is_string() || did->get_string() != id) continue;
    homes.emplace_back(row.Text("id"));
  }
  // Without a match the owner's write is not called at all.
  if (homes.empty()) return;
  db::QueryOption selected;
  selected.filter = json::object{{"id", json::object{{"$in", std::move(homes)}}}};
  reset(c, tx, project, std::move(selected));
}

// Another writer changed a role's permission list between the read and the write.
struct GrantConflict : std::runtime_error {
  // A type of its own lets RunWrap repeat the transaction for this case alone; other runtime
  // errors pass through.
  GrantConflict() : std::runtime_error("角色权限已被同时修改") {}
};

// The grants of the new dashboard into the permission lists of the creator's roles that
// hold their markers. Each list is written only where it still holds what was read; when
// another writer got there first the transaction is run again, so no grant is lost.
void GrantToRoles(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view user_id,
                  std::string_view dashboard_id) {
  // Without a creator there are no roles to extend.
  if (user_id.empty()) return;
  const entity::Schema& links = entity::UserRole();
  const entity::Schema& roles = entity::RoleSchema();
  db::QueryOption by_user;
  by_user.filter["userId"] = user_id;
  by_user.sort = {{"id", 1}};
  db::Holder h{{}, &links.Table()};
  tx.FindMany(c, project, links.TableName(), std::move(by_user), &h);
  for (const auto& link : h.rows) {
    const std::string role_id = link.Text("roleId");
    if (role_id.empty()) continue;
    entity::Row role;
    // A link may name a role that no longer exists; it is skipped and the other roles still get
    // their grants.
    if (!tx.Find(c, project, roles.TableName(), role_id, &role, &roles.Table())) continue;
    // The text exactly as read is kept, because the write below compares against it. A role whose
    // permission is null has no markers and is skipped.
    const auto* stored_text = std::get_if<std::string>(&role.Get("permission"));
    if (stored_text == nullptr) continue;
    json::object doc = roles.FromEntity(role);
    const json::value* list = doc.if_contains("permission");
    if (list == nullptr || !list->is_array()) continue;
    // GrantsFor returns nothing for a role without markers, so such a role is neither written nor
    // able to cause a conflict.
    const std::vector<std::string> grants = GrantsFor(list->get_array(), dashboard_id);
    if (grants.empty()) continue;
    // The grants go at the end of a copy; the entries already there keep their order, markers
    // included.
    json::array extended = list->get_array();
    for (const auto& g : grants) extended.emplace_back(g);
    const entity::Row stored = roles.ToEntity(json::object{{"permission", std::move(extended)}});
    // Zero changed rows means the stored list is no longer the text read above. Throwing abandons
    // the whole transaction, the new dashboard included, and the next run reads the roles afresh.
    if (role::store::SetPermissionIfUnchangedByTx(c, tx, project, role_id, *stored_text, stored.Get("permission")) == 0) {
      throw GrantConflict();
    }
  }
}

void InsertFocus(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, const entity::Row& focus) {
  // A focus row that names no dashboard means that there is no favourite to store.
  if (focus.Text("dashboardId").empty()) return;
  // The focus row is copied, so the caller's row is intact if the transaction runs again.
  std::vector<db::Record> rows{{focus, &entity::DashboardStatusFocus().Table()}};
  tx.Create(c, project, kFocus, &rows);
}

void SetCallerFocus(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view id,
                    std::string_view user_id, const entity::Row& dashboard) {
  const entity::Value& flag = dashboard.Get("focus");
  // A null flag means the change does not speak of the favourite, so the stored one is kept. False
  // is a value and is written.
  if (entity::IsNull(flag)) return;
  db::QueryOption q;
  // Both ids are needed in the filter: with the dashboard alone, the flag of every user who has a
  // row for it would change.
  q.filter = json::object{{"dashboardId", id}, {"userId", user_id}};
  db::Record set;
  set.row.Set("focus", flag);
  tx.UpdateMany(c, project, kFocus, std::move(q), set);
}

// The columns a partial change writes: those the row sets; an empty id or name keeps the
// stored one.
db::Record ChangedColumns(const entity::Row& row) {
  db::Record out;
  for (const auto& [column, value] : row.values) {
    // "focus" is left out because it belongs to the user's favourite row, which SetCallerFocus
    // writes.
    if (entity::IsNull(value) || column == "focus") continue;
    // Empty text is skipped in any column, while false and 0 are kept. A column is emptied through
    // the `cleared` list of UpdateWrap instead.
    if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) continue;
    out.row.values.emplace(column, value);
  }
  return out;
}

class SqlStore : public Store {
 public:
  explicit SqlStore(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  entity::Row Get(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    entity::Row row = Find(c, project, id);
    // Find reports a missing dashboard as an empty row; here that becomes an error, so the caller
    // gets a row with an id or an exception.
    if (row.Text("id").empty()) throw errors::ErrNotFound;
    return row;
  }

  int64_t Query(const ctx::Context& c, const std::string& project, db::QueryOption query,
                std::vector<entity::Row>* rows) const override {
    // The relations have to be on the rows, as this caller receives nothing of the page but its
    // rows and count.
    Page page = List(c, project, std::move(query), Relations::kOnEachRow);
    *rows = std::move(page.rows);
    return page.count;
  }

  entity::Row Find(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const entity::Schema& kind = entity::DashboardSchema();
    entity::Row row;
    if (!db_->FindByID(c, project, kind.TableName(), std::string(id), &row, &kind.Table())) return {};
    // Attaching costs up to one read or more per relation, so it happens only once the dashboard
    // is known to exist.
    AttachOne(*db_, c, project, row);
    return row;
  }

  Page List(const ctx::Context& c, std::string_view project, db::QueryOption option,
            Relations relations) const override {
    const ProjectionSplit split = SplitProjection(option.project);
    // The related parts have to leave the projection before the query, which reads the dashboard
    // table alone.
    option.project = split.main;
    Page page;
    db::Holder h{{}, &entity::DashboardSchema().Table()};
    page.count = db_->FindFilter(c, project, kDashboard, std::move(option), &h);
    page.rows = std::move(h.rows);
    // With kApart the related rows are kept once in `page.related`; otherwise each dashboard gets
    // its own copy of them.
    AttachPage(*db_, c, project, split, page.rows, relations == Relations::kApart ? &page.related : nullptr);
    return page;
  }

  std::optional<FlatPage> ListFlat(const ctx::Context& c, std::string_view project,
                                   db::QueryOption option) const override {
    const ProjectionSplit split = SplitProjection(option.project);
    // RelatedOfFlat hands back no record documents, so a projection that asks for "node" is
    // declined with nullopt before anything is read.
    if (!split.record.empty()) return std::nullopt;
    option.project = split.main;
    FlatPage page;
    page.count = db_->FindFilterFlat(c, project, kDashboard, std::move(option), &entity::DashboardSchema().Table(),
                                     &page.rows);
    // The related rows are always kept apart here, as flat rows have no place for them.
    RelatedOfFlat(*db_, c, project, split, page.rows, page.related);
    return page;
  }

  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view name,
                 std::string_view catalog, std::string_view site) const override {
    // A name made only of whitespace counts as blank and is refused before the database is asked.
    if (Blank(name)) throw errors::NewResponseWithField(400, "name", errors::codes::kBlankName, json::object(), "");
    db::QueryOption q;
    q.filter = NameScope(id, name, catalog, site);
    // Dashboards in the recycle bin do not block a name; RecycledName handles clashes among those.
    q.filter["isDelete"] = json::object{{"$ne", true}};
    if (db_->Count(c, project, kDashboard, std::move(q), &entity::DashboardSchema().Table()) > 0) {
      throw errors::NewResponseWithField(400, "name", errors::codes::kNameTaken, json::object{{"name", name}},
                                         "名称[%s]已被占用", name);
    }
  }

  std::string RecycledName(const ctx::Context& c, std::string_view project, std::string_view id,
                           std::string_view name, std::string_view catalog, std::string_view site) const override {
    std::string renamed;
    // With "A" and "A_1" in the bin, the loop tries "A", "A_1" and "A_2" and returns "A_2". If "A"
    // itself is free the result is empty, which tells the caller that no renaming is needed.
    for (;;) {
      const std::string candidate = renamed.empty() ? std::string(name) : renamed;
      db::QueryOption q;
      q.filter = NameScope(id, candidate, catalog, site);
      q.filter["isDelete"] = true;
      if (db_->Count(c, project, kDashboard, std::move(q), &entity::DashboardSchema().Table()) == 0) return renamed;
      // The next candidate is built from the last one tried, so the number grows by one on each
      // turn.
      renamed = NextRecycledName(name, renamed);
    }
  }

  std::vector<entity::Row> Focus(const ctx::Context& c, std::string_view project,
                                 const std::vector<std::string>& dashboard_ids,
                                 const std::vector<std::string>& user_ids) const override {
    // With either list empty no pair can match, so no query is made.
    if (dashboard_ids.empty() || user_ids.empty()) return {};
    db::QueryOption q;
    // Both conditions apply together, so the result holds the rows of any listed user for any
    // listed dashboard.
    q.filter = json::object{{"dashboardId", db::TextList(dashboard_ids)}, {"userId", db::TextList(user_ids)}};
    db::Holder h{{}, &entity::DashboardStatusFocus().Table()};
    db_->FindFilter(c, project, kFocus, std::move(q), &h);
    return std::move(h.rows);
  }

  std::map<std::string, bool, std::less<>> FocusFlags(const ctx::Context& c, std::string_view project,
                                                      const std::vector<std::string>& dashboard_ids,
                                                      std::string_view user_id) const override {
    if (dashboard_ids.empty()) return {};
    db::QueryOption q;
    q.filter = json::object{{"dashboardId", db::TextList(dashboard_ids)}, {"userId", db::TextList({std::string(user_id)})}};
    q.project = {{"dashboardId", 1}, {"focus", 1}};
    db::FlatRows rows;
    db_->FindFilterFlat(c, project, kFocus, std::move(q), &entity::DashboardStatusFocus().Table(), &rows);
    std::map<std::string, bool, std::less<>> out;
    const size_t id = rows.Find("dashboardId"), flag = rows.Find("focus");
    // Without the id column there is nothing to key the flags by.
    if (id == std::string_view::npos) return out;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto* dashboard = std::get_if<std::string>(&rows.At(i, id));
      const bool* on = flag == std::string_view::npos ? nullptr : std::get_if<bool>(&rows.At(i, flag));
      // A null flag reads as false, and the first row of a dashboard wins over later ones. A
      // dashboard without a row is absent from the map, so callers must treat absence as a case of
      // its own.
      out.emplace(dashboard ? *dashboard : std::string(), on != nullptr && *on);
    }
    return out;
  }

  std::vector<entity::Row> FocusWhere(const ctx::Context& c, std::string_view project, std::string_view user_id,
                                      const json::value& condition) const override {
    return errors::WithCode(frame::codes::kUsersUnread, [&] {
      db::QueryOption q;
      // The condition goes into the filter unchanged, so it can be a plain value such as true or
      // an operator object such as {"$ne": true}.
      q.filter = json::object{{"userId", user_id}, {"focus", condition}};
      db::Holder h{{}, &entity::DashboardStatusFocus().Table()};
      db_->FindFilter(c, project, kFocus, std::move(q), &h);
      return std::move(h.rows);
    });
  }

  void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row& dashboard,
                  const entity::Row& focus, const NewGrants& grants) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      // The record is built inside the body, so each run inserts a fresh copy of the dashboard.
      std::vector<db::Record> rows{{dashboard, &entity::DashboardSchema().Table()}};
      tx.Create(c, project, kDashboard, &rows);
      InsertFocus(tx, c, project, focus);
      // The grants come last and can throw GrantConflict; the dashboard and its favourite are then
      // undone with the transaction and inserted again by the next run.
      GrantToRoles(tx, c, project, grants.user_id, dashboard.Text("id"));
    });
  }

  void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view user_id,
                  const entity::Row& dashboard, const entity::Row& focus, bool create_focus,
                  const std::vector<std::string>& cleared) const override {
    const std::string id = dashboard.Text("id");
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      const db::Record changed = ChangedColumns(dashboard);
      // A change that touches only the favourite leaves no dashboard columns, and the update is
      // skipped.
      if (!changed.row.values.empty()) tx.Update(c, project, kDashboard, id, changed);
      // The caller says whether the user's favourite row has to be inserted; otherwise the flag is
      // written to the existing one.
      if (create_focus) {
        InsertFocus(tx, c, project, focus);
      } else {
        SetCallerFocus(tx, c, project, id, user_id, dashboard);
      }
      if (cleared.empty()) return;
      db::Record nulls;
      // Nulls need a write of their own, since ChangedColumns drops them. It comes after the first
      // update, so a column that is both changed and cleared ends as null.
      for (const auto& column : cleared) nulls.row.values.emplace(column, entity::Value());
      tx.Update(c, project, kDashboard, id, nulls);
    });
  }

  void ReplaceWrap(const ctx::Context& c, std::string_view project, std::string_view user_id,
                   const entity::Row& dashboard) const override {
    const std::string id = dashboard.Text("id");
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      db::Record whole{dashboard, &entity::DashboardSchema().Table()};
      whole.row.values.erase("focus");  // the caller's flag lives in the favourite rows
      // The row is passed whole, empty and null columns included, unlike in UpdateWrap where those
      // keep the stored value.
      tx.ReplaceOne(c, project, kDashboard, whole);
      // The flag is read from `dashboard`, because it has just been removed from `whole`.
      SetCallerFocus(tx, c, project, id, user_id, dashboard);
    });
  }

  void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, kDashboard, std::string(id));
      // Roles and users keep the home dashboard inside a JSON text, so these references are found
      // by search and decoding and not by a plain filter.
      ResetHomeReferences(tx, c, project, entity::RoleSchema().TableName(), id, role::store::ResetHomeDashboardsByTx);
      ResetHomeReferences(tx, c, project, entity::UserSchema().TableName(), id, user::store::ResetHomeDashboardsByTx);
      // The links to models and the favourites of all users go in the same transaction, so no such
      // row is left naming the deleted dashboard.
      for (const std::string_view table : {entity::TableDashboard().TableName(), std::string_view(kFocus)}) {
        db::QueryOption q;
        q.filter["dashboardId"] = id;
        tx.DeleteFilter(c, project, table, std::move(q));
      }
    });
  }

  entity::Row CopyWrap(const ctx::Context& c, std::string_view project, entity::Row copy, const entity::Row& changes,
                       const entity::Row& focus, const NewGrants& grants) const override {
    // The id is taken before `copy` is moved into the record; the grants need it later.
    const std::string id = copy.Text("id");
    // The changes' set columns override the copied ones in the row inserted: the copy's
    // text is written once.
    std::vector<db::Record> rows;
    rows.push_back(db::Record{std::move(copy), &entity::DashboardSchema().Table()});
    db::Record changed = ChangedColumns(changes);
    // The copy keeps its own id: were the one in the changes let through, the row inserted would
    // differ from the id granted to the roles. Its "data" is kept in the same way.
    changed.row.values.erase("id");
    changed.row.values.erase("data");
    // insert_or_assign is what makes the change win; emplace would keep the copied value. The
    // merge happens once, outside the body, so the values can be moved.
    for (auto& [column, value] : changed.row.values) rows.front().row.values.insert_or_assign(column, std::move(value));
    RunWrap(c, project, [&](db::SimpleClient& tx) {
      tx.Create(c, project, kDashboard, &rows);
      InsertFocus(tx, c, project, focus);
      GrantToRoles(tx, c, project, grants.user_id, id);
    });
    // `rows` lives outside the body so that the inserted row can be handed back without another
    // read.
    return std::move(rows.front().row);
  }

  entity::Row FindInserted(const ctx::Context& c, std::string_view project, entity::Row inserted) const override {
    const entity::Schema& kind = entity::DashboardSchema();
    json::object columns;
    for (const auto& column : kind.Table().columns) {
      // The page texts are left out of the read because `inserted` already holds them.
      if (!IsPageText(column.name)) columns[column.name] = 1;
    }
    std::vector<entity::Row> rows =
        db::ReadKind(*db_, c, project, kind, db::Where("id", json::string(inserted.Text("id"))), std::move(columns));
    // A row that is no longer there gives an empty row, as Find does.
    if (rows.empty()) return {};
    entity::Row row = std::move(rows.front());
    for (auto& [column, value] : inserted.values) {
      // Only the page texts come from the caller's row; every other column keeps the value read
      // from the database.
      if (IsPageText(column)) row.values.insert_or_assign(column, std::move(value));
    }
    AttachOne(*db_, c, project, row);
    return row;
  }

 private:
  static bool IsPageText(std::string_view column) { return column == "data" || column == "draft"; }

  // A transaction that met a concurrent grant is run again (at most kGrantRuns times).
  void RunWrap(const ctx::Context& c, std::string_view project,
               const std::function<void(db::SimpleClient&)>& body) const {
    constexpr int kGrantRuns = 20;
    const auto attempt = [&] {
      errors::WithCode(errors::codes::kWriteFailed, [&] {
        // The loop ends by the return after a finished transaction or by an exception. Only
        // GrantConflict leads to another run.
        for (int run = 1;; ++run) {
          try {
            db_->Transaction(body);
            return;
          } catch (const GrantConflict&) {
            // After the twentieth conflict the exception leaves the loop and the write fails,
            // instead of being repeated without end.
            if (run == kGrantRuns) throw;
          }
        }
      });
    };
    db::WriteRepairingOnce(*db_, c, project, {&entity::DashboardSchema(), &entity::DashboardStatusFocus()},
                           db::RepairColumns::kYes, attempt);
  }

  std::shared_ptr<db::Client> db_;
};

}  // namespace

// Each marker in the list earns one grant for the new dashboard, in the order view, edit, delete.
// With only the view marker and the id "d1", the result is "dashboard_d1.view".
std::vector<std::string> GrantsFor(const json::array& permissions, std::string_view dashboard_id) {
  const auto holds = [&](std::string_view marker) {
    // Entries that are not text are passed over, so a mixed list does no harm.
    return std::any_of(permissions.begin(), permissions.end(),
                       [&](const json::value& p) { return p.is_string() && p.get_string() == marker; });
  };
  std::vector<std::string> out;
  const std::string id(dashboard_id);
  if (holds("dashboard_deafultview")) out.push_back("dashboard_" + id + ".view");
  if (holds("dashboard_deafultedit")) out.push_back("dashboard_" + id + ".edit");
  if (holds("dashboard_deafultdelete")) out.push_back("dashboard_" + id + ".delete");
  return out;
}

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db) { return std::make_shared<SqlStore>(std::move(db)); }

// The same store, seen through the narrower interface for callers that only read.
std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) { return NewStore(std::move(db)); }

}  // namespace dashboard::store
