/*
 * Reads and writes departments and their user links over the SQL client, and announces the writes
 * that change what an acting user may see. Reads put a department together from several tables:
 * the department row first, then its parent, then its links and the users behind them. The class's
 * own writes run through Members().Run and are announced once that returns. Cached entries are
 * dropped apart from this, by DropCached. The two free functions at the end work inside a
 * transaction the caller already holds and announce nothing themselves.
 */
#include "core/dept/store.h"

#include <map>
#include <set>
#include <utility>

#include "core/dept/reads.h"
#include "core/kit/member_group_store.h"
#include "core/role/reads.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/hash_writes.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/db/find_in.h"
#include "lib/db/linked_rows.h"
#include "lib/db/member_table.h"
#include "lib/db/store_helpers.h"
#include "lib/db/tree_walk.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/filter_positions.h"

namespace dept::store {

namespace {

constexpr std::string_view kDept = "dept";
constexpr std::string_view kUserDept = "user_dept";
constexpr std::string_view kUser = "user";

const entity::Schema& Kind() { return entity::DeptSchemaNoStruct(); }

// Departments and their members; an empty id, name or parent in a partial change keeps the
// stored one.
const db::MemberTable& DeptMembers() {
  static const db::MemberTable table{&Kind(), "idx_dept_name", &entity::UserDept(), "departmentId",
                                     {"id", "name", "parent"}};
  return table;
}

// True for an empty text as well as for one of ASCII white space alone, since neither holds a
// character outside the set. Wider Unicode spaces count as content.
bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// One text per row in row order; repeated values stay repeated.
std::vector<std::string> Column(const std::vector<entity::Row>& rows, std::string_view column) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Text(column));
  return out;
}

// Users as members are shown: never their password or its history.
void DropSecrets(entity::Row& user) {
  user.values.erase("password");
  user.values.erase("oldPwdList");
}

// FindIn gets no projection here, so the rows arrive with their secrets; these are dropped before
// any caller sees them.
std::vector<entity::Row> Users(db::Client& db, const ctx::Context& c, std::string_view project,
                               const std::vector<std::string>& ids) {
  auto users = db::FindIn(db, c, project, kUser, entity::UserSchema().Table(), "id", ids);
  for (auto& u : users) DropSecrets(u);
  return users;
}

// Sets one column in every row whose `where` column equals `was`. Both may name the same column,
// as when ChangeWrap filters on the old id and writes the new one.
void SetColumn(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view table,
               std::string_view where, std::string_view was, std::string_view column, std::string_view value) {
  db::QueryOption q;
  q.filter[where] = was;
  db::Record set;
  set.row.values.emplace(std::string(column), std::string(value));
  tx.UpdateMany(c, project, table, std::move(q), set);
}

// The base class holds the database client and the member writes, reached through Members(); this
// class adds the reads, the two tree writes and the cache work. A null redis_ is allowed and turns
// DropCached into a no-op.
class SqlStore : public kit::MemberGroupStore<Store> {
 public:
  SqlStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
           std::shared_ptr<cache::ChangeNotices> notices)
      : MemberGroupStore(std::move(db), DeptMembers()), redis_(redis), changes_{std::move(redis), std::move(notices)} {}

  // The blank check comes first, so a blank id is refused even when it equals `old_id`.
  void CheckID(const ctx::Context& c, std::string_view project, std::string_view id,
               std::string_view old_id) const override {
    if (Blank(id)) throw errors::NewResponseWithField(400, "id", 120010004, json::object(), "");
    // An unchanged id must skip the count below, which would find the department itself and report
    // its own id as taken.
    if (id == old_id) return;
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    if (db_->Count(c, project, kDept, std::move(q), &Kind().Table()) > 0) {
      throw errors::NewResponseWithField(400, "id", 120010005, json::object{{"id", id}}, "编号[%s]已被占用", id);
    }
  }


  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row dept;
    // Set before the read, so that the row returned for an unknown id still has an empty parent
    // document.
    dept.carried["parentObj"] = json::object();
    if (!db_->FindByID(c, project, kDept, std::string(id), &dept, &Kind().Table())) return dept;
    // Set again after the read, so that the key is there whatever FindByID did to the row. It
    // stays empty when "parent" is empty or names no stored department.
    dept.carried["parentObj"] = json::object();
    if (const std::string parent = dept.Text("parent"); !parent.empty()) {
      entity::Row row;
      if (db_->FindByID(c, project, kDept, parent, &row, &Kind().Table())) {
        dept.carried["parentObj"] = Kind().FromEntity(row);
      }
    }
    // The ids come from the link rows, not from the user table. "userIds" is therefore set even
    // when empty, while "users" is left out for a department without links.
    const std::vector<std::string> user_ids = Column(QueryDeptUserByDept(c, project, {std::string(id)}), "userId");
    dept.carried["userIds"] = TextArray(user_ids);
    if (!user_ids.empty()) dept.related["users"] = Users(*db_, c, project, user_ids);
    return dept;
  }

  // Goes from the user to the linked departments and from there down the tree. A user without
  // links gets an empty list, and the tree is not read.
  std::vector<std::string> GetFilterDeptIDs(const ctx::Context& c, std::string_view project,
                                            std::string_view user_id) const override {
    const std::vector<std::string> own = Column(QueryDeptUser(c, project, {std::string(user_id)}), "departmentId");
    if (own.empty()) return {};
    return Expand(c, project, own);
  }

  std::vector<std::string> Subtree(const ctx::Context& c, std::string_view project,
                                   std::string_view id) const override {
    return Expand(c, project, {std::string(id)});
  }

  // WithDescendants keeps given ids as they were passed, repeats included, so the set removes them
  // here: {"c", "c"} for a leaf c gives {"c"}. The first occurrence decides the place in the
  // answer.
  std::vector<std::string> Expand(const ctx::Context& c, std::string_view project,
                                  const std::vector<std::string>& ids) const override {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (auto& id : db::WithDescendants(c, *db_, std::string(project), entity::DeptSchema(), ids)) {
      // The set takes a copy of the id, so moving it into the answer afterwards leaves the set
      // intact.
      if (seen.insert(id).second) out.push_back(std::move(id));
    }
    return out;
  }

  std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& user_ids) const override {
    return db::FindIn(*db_, c, project, kUserDept, entity::UserDept().Table(), "userId", user_ids);
  }
  std::vector<entity::Row> QueryDeptUserByDept(const ctx::Context& c, std::string_view project,
                                               const std::vector<std::string>& dept_ids) const override {
    return db::FindIn(*db_, c, project, kUserDept, entity::UserDept().Table(), "departmentId", dept_ids);
  }

  // Splits the requested projection into one for each table. For example "parent", "parent.icon",
  // "users.email" and "node.x" give the departments parent, id and name, the parents id, name and
  // icon, and the users id, name and email. The follow-up reads run only for the parts that were
  // asked for.
  DeptPage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    json::object parents, users, depts;
    for (const auto& [key, value] : option.project) {
      const std::string_view k = key;
      if (k == "parent" || k.starts_with("parent.")) {
        parents["id"] = 1;
        parents["name"] = 1;
        if (k == "parent") {
          depts[key] = value;
        } else {
          // Cuts the seven characters of "parent.". Such a key does not add the "parent" column
          // itself to the department read, and AttachParents needs that column to find the
          // parents.
          parents[k.substr(7)] = value;
        }
      } else if (k == "users" || k.starts_with("users.")) {
        users["id"] = 1;
        users["name"] = 1;
        // "users." has six characters, so plain "users" adds no field beyond id and name.
        if (k.size() > 6) users[k.substr(6)] = value;
      } else if (!(k == "node" || k.starts_with("node."))) {
        depts[key] = value;
      }
    }
    // Set after the loop, so a request cannot switch them off. An empty projection therefore reads
    // id and name, not whole rows.
    depts["id"] = 1;
    depts["name"] = 1;
    depts.erase("uid");
    depts.erase("icon");
    option.project = std::move(depts);
    DeptPage page;
    db::Holder h{{}, &Kind().Table()};
    page.count = db_->FindFilter(c, project, kDept, std::move(option), &h);
    page.rows = std::move(h.rows);
    if (!parents.empty()) AttachParents(c, project, page.rows, std::move(parents));
    if (!users.empty()) {
      // Taken out even when asked for by name. Since id and name were added above, the projection
      // does not become empty by this.
      users.erase("password");
      users.erase("oldPwdList");
      db::AttachLinked(*db_, c, project, page.rows, "users",
                       {kUserDept, &entity::UserDept().Table(), "departmentId", "userId", kUser,
                        &entity::UserSchema().Table(), std::move(users), DropSecrets, 120060006, 120050011});
    }
    return page;
  }

  bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const override {
    return role::store::AdminRoleCheck(c, *db_, std::string(project), std::string(user_id));
  }

  // The three updates belong in one transaction: the links and the children refer to the
  // department by id, and a partial change would leave them pointing at an id no row has.
  void ChangeWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                  std::string_view new_id) const override {
    Members().Run(c, project, [&](db::SimpleClient& tx) {
      SetColumn(tx, c, project, kDept, "id", id, "id", new_id);
      SetColumn(tx, c, project, kUserDept, "departmentId", id, "departmentId", new_id);
      SetColumn(tx, c, project, kDept, "parent", id, "parent", new_id);
    });
    // Reached only when Run returns; an exception from it passes by and nothing is announced.
    Changed(project);
  }
  // Only direct children move to `heir`. With a above b above c, deleting b with heir a gives c
  // the parent a, and whatever lies below c keeps its parent. Users linked to the deleted
  // department lose that link and are not linked to the heir.
  void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                  std::string_view heir) const override {
    Members().Run(c, project, [&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, kDept, std::string(id));
      db::QueryOption q;
      q.filter["departmentId"] = id;
      tx.DeleteFilter(c, project, kUserDept, std::move(q));
      SetColumn(tx, c, project, kDept, "parent", id, "parent", heir);
    });
    Changed(project);
  }

  // Drops the "dept" entries of the given ids alone, but the "loginInfo" entries of every user in
  // the link table, read without a filter. A change at one place in the tree can alter the scope
  // of users linked elsewhere.
  void DropCached(const ctx::Context& c, std::string_view project,
                  const std::vector<std::string>& dept_ids) const override {
    if (!redis_) return;
    try {
      for (const auto& id : dept_ids) cache::Delete(c, *redis_, project, "dept", id);
      db::Holder h{{}, &entity::UserDept().Table()};
      db::QueryOption all;
      all.project = {{"userId", 1}};
      db_->FindFilter(c, project, kUserDept, std::move(all), &h);
      // A user may be linked to several departments; the set makes it one deletion for each user.
      std::set<std::string, std::less<>> users;
      for (const auto& l : h.rows) users.insert(l.Text("userId"));
      for (const auto& u : users) cache::Delete(c, *redis_, project, "loginInfo", u);
    } catch (const std::exception& e) {
      logger::Errorf("部门缓存删除失败: %s", e.what());
    }
  }

 private:
  // A department and its members are part of every acting user's row: each is read again,
  // on every instance.
  void Changed(std::string_view project) const { changes_(project, cache::kUserKind, ""); }
  // Gives the base class's writes the same announcement that ChangeWrap and DeleteWrap make
  // themselves.
  void Written(std::string_view project) const override { Changed(project); }

  // Reads the parents of a whole page at once and matches them by id, so `projection` must include
  // "id". A department whose parent is empty or not found gets no "parentObj" here, whereas Get
  // gives it an empty document.
  void AttachParents(const ctx::Context& c, std::string_view project, std::vector<entity::Row>& depts,
                     json::object projection) const {
    std::vector<std::string> ids;
    for (const auto& d : depts) {
      if (!d.Text("parent").empty()) ids.push_back(d.Text("parent"));
    }
    if (ids.empty()) return;
    std::map<std::string, json::object, std::less<>> by_id;
    errors::WithCode(120060007, [&] {
      for (const auto& p : db::FindIn(*db_, c, project, kDept, Kind().Table(), "id", ids, std::move(projection))) {
        by_id.emplace(p.Text("id"), Kind().FromEntity(p));
      }
    });
    for (auto& d : depts) {
      if (auto p = by_id.find(d.Text("parent")); p != by_id.end()) d.carried["parentObj"] = p->second;
    }
  }

  // Must stay declared before changes_: members are initialised in this order, and the constructor
  // copies `redis` into this one before moving it into the other.
  std::shared_ptr<redisdb::Client> redis_;
  cache::ChangeAnnouncer changes_;
};

}  // namespace

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                                std::shared_ptr<cache::ChangeNotices> notices) {
  return std::make_shared<SqlStore>(std::move(db), std::move(redis), std::move(notices));
}

void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links) {
  db::CreateKind(tx, c, project, entity::UserDept(), links);
}

// The rows to replace are chosen by "userId", so the links of other users stay. It commits or
// rolls back with the caller's transaction.
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links) {
  db::ReplaceKindRowsOf(tx, c, project, entity::UserDept(), "userId", user_id, links);
}

}  // namespace dept::store
