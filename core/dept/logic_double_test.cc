// The department writes against a small tree double, without a server: rights before
// anything is read, the place checks of the tree, unknown ids, the change document's id
// and which cache entries each write drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/dept/logic_impl.h"
#include "core/dept/store.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace dept::logic {
namespace {

// Stands in for the store with a tree held in memory. Reads answer from parents and admins, while
// writes append a line to writes and leave the tree alone, so a test sees what the logic asked for
// and not its effect. The recordings are mutable because the Store methods are const.
class TreeDouble : public store::Store {
 public:
  std::map<std::string, std::string> parents;  // id -> parent id ("" at the top)
  std::set<std::string> admins;
  mutable std::vector<std::string> writes;   // "update:a", "delete:a>heir", "change:a>b"
  mutable std::vector<std::string> dropped;  // cache entries, in order

  // An id counts as taken when it is in the tree and differs from old_id. Changing b to "d"
  // therefore throws, while b to "b" passes.
  void CheckID(const ctx::Context&, std::string_view, std::string_view id, std::string_view old_id) const override {
    if (id != old_id && parents.count(std::string(id))) throw errors::New400Response(120010005, "编号[%s]已被占用", id);
  }
  void CheckName(const ctx::Context&, std::string_view, std::string_view, std::string_view) const override {}
  // An unknown id gives an empty row, whose missing "id" marks it as not found. A known one
  // carries just its id; the parent is not set, so the tree's shape is visible through Subtree
  // alone.
  entity::Row Get(const ctx::Context&, std::string_view, std::string_view id) const override {
    if (!parents.count(std::string(id))) return {};
    entity::Row row = entity::DeptSchemaNoStruct().NewRow();
    row.Set("id", std::string(id));
    return row;
  }
  std::vector<std::string> GetFilterDeptIDs(const ctx::Context&, std::string_view, std::string_view) const override {
    return {};
  }
  // Lists the id itself and then all below it, level by level: "a" grows to a, b, c. The loop goes
  // by index because push_back may move the vector's storage, and the search for an id already
  // listed ends the walk even if the links form a loop. An unknown id yields itself alone.
  std::vector<std::string> Subtree(const ctx::Context&, std::string_view, std::string_view id) const override {
    std::vector<std::string> out{std::string(id)};
    for (size_t i = 0; i < out.size(); ++i) {
      for (const auto& [child, parent] : parents) {
        if (parent == out[i] && std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
      }
    }
    return out;
  }
  std::vector<std::string> Expand(const ctx::Context&, std::string_view, const std::vector<std::string>& ids) const override {
    return ids;
  }
  std::vector<entity::Row> QueryDeptUser(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<entity::Row> QueryDeptUserByDept(const ctx::Context&, std::string_view,
                                               const std::vector<std::string>&) const override {
    return {};
  }
  store::DeptPage Query(const ctx::Context&, std::string_view, db::QueryOption) const override { return {}; }
  // The root user is not in admins in this test, so its rights have to come from the logic's own
  // comparison.
  bool IsAdmin(const ctx::Context&, std::string_view, std::string_view user_id) const override {
    return admins.count(std::string(user_id)) > 0;
  }
  void CheckCondition(const json::object&) const override {}
  void CreateWrap(const ctx::Context&, std::string_view, const entity::Row& dept,
                  const std::vector<entity::Row>&) const override {
    writes.push_back("create:" + dept.Text("id"));
  }
  void UpdateWrap(const ctx::Context&, std::string_view, std::string_view id, const entity::Row&,
                  const json::value*) const override {
    writes.push_back("update:" + std::string(id));
  }
  void ReplaceWrap(const ctx::Context&, std::string_view, std::string_view id, const entity::Row&,
                   const json::value*) const override {
    writes.push_back("replace:" + std::string(id));
  }
  // Old and new id are joined by ">", so changing b to b2 is recorded as "change:b>b2". DeleteWrap
  // uses the same form for the heir, and an empty heir leaves nothing after the sign.
  void ChangeWrap(const ctx::Context&, std::string_view, std::string_view id, std::string_view new_id) const override {
    writes.push_back("change:" + std::string(id) + ">" + std::string(new_id));
  }
  void DeleteWrap(const ctx::Context&, std::string_view, std::string_view id, std::string_view heir) const override {
    writes.push_back("delete:" + std::string(id) + ">" + std::string(heir));
  }
  // Keeps the order and any duplicates of the ids it is given, so the expected lists below fix the
  // exact sequence of the drops.
  void DropCached(const ctx::Context&, std::string_view, const std::vector<std::string>& ids) const override {
    dropped.insert(dropped.end(), ids.begin(), ids.end());
  }
};

// Builds the nested form {"parent":{"id":...}} in which the writes receive a parent.
json::object WithParent(const std::string& parent) { return json::object{{"parent", json::object{{"id", parent}}}}; }

// Runs each write once against the same small tree and compares three things: the error code, the
// recorded writes and the dropped cache entries. Refused cases expect both lists empty, which pins
// that the checks come before any write or drop.
TEST(DeptWritesOverDouble, RightsPlacesAndDrops) {
  using Write = std::function<void(Depts&, const ctx::Context&, const Caller&)>;
  struct Case {
    std::string name;
    Caller caller;
    Write write;
    // Zero means that nothing was thrown, which need not mean a write: changing b to "b" gives 0
    // with both lists empty. Among the others, 401 is missing rights, 120060002 a loop and
    // 100030002 an unknown department.
    int64_t code;  // 0: stored
    std::vector<std::string> writes, dropped;
  };
  // The service caller has no user id, so its request type alone lets it write; the default Caller
  // has no user id either but the type "user", and is refused. The root caller matches the name
  // given to Deps below.
  const Caller admin{"adm"}, plain{"u1"}, service{"", "service"}, root{"root"};
  const ctx::Context none;
  const std::string p = "p1";
  // a -> b -> c, d alone
  const Case cases[] = {
      {"plain user", plain, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "b", {}); }, 401, {}, {}},
      {"no user", Caller{}, [&](Depts& d, auto& c, auto& w) { d.Delete(c, p, w, "b", ""); }, 401, {}, {}},
      {"service caller", service, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "b", {}); }, 0, {"update:b"}, {"b"}},
      {"root user", root, [&](Depts& d, auto& c, auto& w) { d.Replace(c, p, w, "d", {}); }, 0, {"replace:d"}, {"d"}},
      {"parent itself", admin, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "b", WithParent("b")); }, 120060002, {}, {}},
      {"parent below", admin, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "a", WithParent("c")); }, 120060002, {}, {}},
      {"parent elsewhere", admin, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "c", WithParent("d")); }, 0, {"update:c"}, {"c"}},
      {"parent unknown", admin, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "c", WithParent("zz")); }, 0, {"update:c"}, {"c"}},
      {"update unknown", admin, [&](Depts& d, auto& c, auto& w) { d.Update(c, p, w, "zz", {}); }, 100030002, {}, {}},
      {"create own parent", admin,
       [&](Depts& d, auto& c, auto& w) {
         // The department n is not in the tree yet and its id is free, so the refusal can come
         // only from comparing the new id with its own parent.
         json::object doc = WithParent("n");
         doc["id"] = "n";
         d.Create(c, p, w, &doc);
       },
       120060002, {}, {}},
      {"heir below", admin, [&](Depts& d, auto& c, auto& w) { d.Delete(c, p, w, "a", "c"); }, 120060002, {}, {}},
      {"heir itself", admin, [&](Depts& d, auto& c, auto& w) { d.Delete(c, p, w, "b", "b"); }, 120060002, {}, {}},
      {"delete drops the subtree", admin, [&](Depts& d, auto& c, auto& w) { d.Delete(c, p, w, "a", "d"); }, 0,
       {"delete:a>d"}, {"a", "b", "c"}},
      {"delete unknown", admin, [&](Depts& d, auto& c, auto& w) { d.Delete(c, p, w, "zz", ""); }, 100030002, {}, {}},
      {"change without id", admin, [&](Depts& d, auto& c, auto& w) { d.Change(c, p, w, "b", {}); }, 120020016, {}, {}},
      {"change to a number", admin, [&](Depts& d, auto& c, auto& w) { d.Change(c, p, w, "b", {{"id", 5}}); }, 120060003,
       {}, {}},
      {"change to a taken id", admin, [&](Depts& d, auto& c, auto& w) { d.Change(c, p, w, "b", {{"id", "d"}}); },
       120010005, {}, {}},
      {"change to the same id", admin, [&](Depts& d, auto& c, auto& w) { d.Change(c, p, w, "b", {{"id", "b"}}); }, 0,
       {}, {}},
      {"change drops old, new and children", admin,
       [&](Depts& d, auto& c, auto& w) { d.Change(c, p, w, "b", {{"id", "b2"}}); }, 0, {"change:b>b2"},
       {"b", "b2", "c"}},
  };
  for (const auto& tc : cases) {
    // A new store for each case keeps the recordings of one from showing up in the next. The test
    // holds its own pointer to it, so the lists can still be read after the call.
    auto store = std::make_shared<TreeDouble>();
    // With these links a delete of a with heir d drops a, b and c, since all three lie in its
    // subtree. An update of c that moves it below d drops c alone.
    store->parents = {{"a", ""}, {"b", "a"}, {"c", "b"}, {"d", ""}};
    store->admins = {"adm"};
    // The records resolver is null because no case here runs a list query, the place where it is
    // used.
    Depts depts(Deps{store, "root", nullptr});
    int64_t code = 0;
    try {
      tc.write(depts, none, tc.caller);
    } catch (const errors::ResponseError& e) {
      code = e.code();
    }
    EXPECT_EQ(code, tc.code) << tc.name;
    EXPECT_EQ(store->writes, tc.writes) << tc.name;
    EXPECT_EQ(store->dropped, tc.dropped) << tc.name;
  }
}

}  // namespace
}  // namespace dept::logic
