// The role writes and scoped reads against a small store double: rights before anything
// is read, the protected role, the name and member checks, the change logs and the
// entries each change makes stale.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace role::logic {
namespace {

// In-memory store that keeps roles as documents and links as pairs. The write methods are const in
// the interface, so they change the maps through const_cast; that is defined because the fixture
// creates the object non-const.
class StoreDouble : public store::Store {
 public:
  std::map<std::string, json::object> roles;             // id -> document
  std::vector<std::pair<std::string, std::string>> links;  // user, role
  std::set<std::string> admins;
  // Raised by CheckName, Get, the two link queries and IsAdmin, so a test can show how far a
  // refused call got. The list query is not counted.
  mutable int reads = 0;
  mutable int writes = 0;
  mutable std::vector<std::string> dropped;  // "role:<id>" and "login:<user>"

  void CheckName(const ctx::Context&, std::string_view, std::string_view id, std::string_view name) const override {
    ++reads;
    // True for an empty name and for one made of blanks: "  " is refused like "".
    if (name.find_first_not_of(' ') == std::string_view::npos) {
      throw errors::NewResponseWithField(400, "name", 120010002, json::object(), "");
    }
    for (const auto& [other, doc] : roles) {
      // The role's own id is left out, so r1 may be sent again with its present name "ops", while
      // "audit" clashes with r2.
      if (other != id && doc.at("name") == json::value(std::string(name))) {
        throw errors::NewResponseWithField(400, "name", 120010003, json::object(), "名称[%s]已被占用", name);
      }
    }
  }
  store::RolePage Query(const ctx::Context&, std::string_view, db::QueryOption) const override { return {}; }
  entity::Row Get(const ctx::Context&, std::string_view, std::string_view id) const override {
    ++reads;
    auto r = roles.find(std::string(id));
    // A default row has an empty id text, which StoredForChange turns into "not found".
    if (r == roles.end()) return {};
    entity::Row row = entity::RoleSchema().ToEntity(r->second);
    json::array members;
    for (const auto& [user, role] : links) {
      if (role == id) members.emplace_back(user);
    }
    // Placed in carried, under the key StoredMembers reads.
    row.carried["userIds"] = members;
    return row;
  }
  std::vector<entity::Row> QueryRoleUser(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>& users) const override {
    ++reads;
    return LinksWhere([&](const auto& l) { return std::count(users.begin(), users.end(), l.first) > 0; });
  }
  std::vector<entity::Row> QueryRoleUserByRole(const ctx::Context&, std::string_view,
                                               const std::vector<std::string>& ids) const override {
    ++reads;
    return LinksWhere([&](const auto& l) { return std::count(ids.begin(), ids.end(), l.second) > 0; });
  }
  void CheckCondition(const json::object&) const override {}
  bool IsAdmin(const ctx::Context&, std::string_view, std::string_view user) const override {
    ++reads;
    return admins.count(std::string(user)) > 0;
  }
  void CreateWrap(const ctx::Context&, std::string_view, const entity::Row& role,
                  const std::vector<entity::Row>& new_links) const override {
    ++writes;
    // The role is stored as its schema gives it back from the row, so the tests see what survived
    // ToEntity, not the document that was sent. Links are appended without a check for duplicates.
    auto& self = const_cast<StoreDouble&>(*this);
    self.roles[role.Text("id")] = entity::RoleSchema().FromEntity(role);
    for (const auto& l : new_links) self.links.emplace_back(l.Text("userId"), l.Text("roleId"));
  }
  void UpdateWrap(const ctx::Context&, std::string_view, std::string_view id, const entity::Row& role,
                  const json::value* users) const override {
    Change(id, role, users, false);
  }
  void ReplaceWrap(const ctx::Context&, std::string_view, std::string_view id, const entity::Row& role,
                   const json::value* users) const override {
    Change(id, role, users, true);
  }
  void DeleteWrap(const ctx::Context&, std::string_view, std::string_view id) const override {
    ++writes;
    auto& self = const_cast<StoreDouble&>(*this);
    self.roles.erase(std::string(id));
    std::erase_if(self.links, [&](const auto& l) { return l.second == id; });
  }
  void FillDisabled(const ctx::Context&, std::string_view) const override {}
  void DropCached(const ctx::Context&, std::string_view, std::string_view role_id,
                  const std::vector<std::string>& users) const override {
    // The role comes first, then the users in the order given, repeats included. A test compares
    // this exact sequence.
    dropped.push_back("role:" + std::string(role_id));
    for (const auto& u : users) dropped.push_back("login:" + u);
  }

 private:
  // match receives a (user, role) pair. Hits are rebuilt as UserRole rows, because that is the
  // form in which Create reads "userId".
  template <class F>
  std::vector<entity::Row> LinksWhere(F match) const {
    std::vector<entity::Row> out;
    for (const auto& l : links) {
      if (!match(l)) continue;
      entity::Row row = entity::UserRole().NewRow();
      row.Set("userId", l.first);
      row.Set("roleId", l.second);
      out.push_back(std::move(row));
    }
    return out;
  }
  // Serves UpdateWrap and ReplaceWrap. Links are touched only when users is an array: null keeps
  // them, and an empty array removes all links of the role.
  void Change(std::string_view id, const entity::Row& role, const json::value* users, bool replace) const {
    ++writes;
    auto& self = const_cast<StoreDouble&>(*this);
    json::object& stored = self.roles[std::string(id)];
    const json::object doc = entity::RoleSchema().FromEntity(role);
    // Clearing first is the whole difference between the two writes: without it, stored keys that
    // the new document lacks stay in place.
    if (replace) stored = {};
    for (const auto& [k, v] : doc) stored[k] = v;
    if (users && users->is_array()) {
      // The role fields and the old links are already changed when the loop below throws, and
      // nothing is rolled back. Calls made through Roles do not get that far with a blank id,
      // since MemberIds has refused it.
      std::erase_if(self.links, [&](const auto& l) { return l.second == id; });
      for (const auto& u : users->get_array()) {
        const json::value* uid = u.get_object().if_contains("id");
        if (!uid || !uid->is_string() || uid->get_string().empty()) {
          throw errors::NewResponseWithField(400, "user", 120060001, json::object(), "用户id为空");
        }
        self.links.emplace_back(std::string(uid->get_string()), std::string(id));
      }
    }
  }
};

// Keeps copies of the entries. An Entry holds pointers into the caller's documents, which are gone
// by the time a test looks at them.
class WriterDouble : public oplog::logic::Writer {
 public:
  struct Written {
    std::string type, action, related;
    json::object data;
    // Unset for a deletion, while a creation has an empty object here; the tests tell the two
    // apart.
    std::optional<json::object> old;
  };
  mutable std::vector<Written> entries;
  bool Write(const ctx::Context&, std::string_view, const oplog::logic::Entry& e) const override {
    Written w{e.type, e.handle_action, e.related_id, e.data->as_object(), std::nullopt};
    if (e.old_data) w.old = e.old_data->as_object();
    entries.push_back(std::move(w));
    return true;
  }
};

class RoleLogicTest : public ::testing::Test {
 protected:
  // Builds a new store, log and Roles, so a test can also call it by hand to start over.
  void SetUp() override {
    store_ = std::make_shared<StoreDouble>();
    log_ = std::make_shared<WriterDouble>();
    store_->roles["r-super"] = json::object{{"id", "r-super"}, {"name", "超级管理员"}};
    store_->roles["r1"] = json::object{{"id", "r1"}, {"name", "ops"}, {"permission", json::array{"m1"}}};
    store_->roles["r2"] = json::object{{"id", "r2"}, {"name", "audit"}};
    store_->links = {{"amy", "r-super"}, {"bob", "r1"}, {"cat", "r1"}};
    // The administrator right comes from this set. The link of amy to r-super does not grant it in
    // the double.
    store_->admins = {"amy"};
    // "root" is the configured root user. It has neither a link nor an entry in admins, so its
    // rights can come from the name comparison alone.
    roles_ = std::make_shared<Roles>(Deps{store_, log_, "root"});
  }

  // Runs one write; answers the error code (0 for none) and its field.
  std::pair<int64_t, std::string> Run(const std::string& op, const Caller& caller, const std::string& id,
                                      const char* doc_text) {
    // Create writes its id and default into this local document, which is then lost; a test that
    // needs the new id calls Create directly. Exceptions other than ResponseError are not caught
    // and fail the test.
    json::object doc = json::Parse(doc_text).as_object();
    try {
      if (op == "create") roles_->Create(c_, "p", caller, &doc);
      if (op == "update") roles_->Update(c_, "p", caller, id, doc);
      if (op == "replace") roles_->Replace(c_, "p", caller, id, doc);
      if (op == "delete") roles_->Delete(c_, "p", caller, id);
    } catch (const errors::ResponseError& e) {
      return {e.code(), e.field()};
    }
    return {0, ""};
  }

  ctx::Context c_;
  std::shared_ptr<StoreDouble> store_;
  std::shared_ptr<WriterDouble> log_;
  std::shared_ptr<Roles> roles_;
};

TEST_F(RoleLogicTest, WritesNeedRootAnAdministratorOrTheService) {
  const Caller ordinary{"bob", "10.0.0.1", "user"}, admin{"amy", "10.0.0.1", "user"}, root{"root", "", "user"},
      service{"", "", "service"};
  // One request for each kind of write. They run in this order on one store, and each works on a
  // role the earlier ones leave in place.
  const struct {
    const char* op;
    const char* id;
    const char* doc;
  } ops[] = {
      {"create", "", R"({"name":"new","permission":["x"]})"},
      {"update", "r1", R"({"permission":["everything"]})"},
      {"replace", "r1", R"({"name":"ops","permission":["everything"]})"},
      {"delete", "r2", "{}"},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.op);
    // Reset for each operation, so the expected counts hold for the two refused calls below. Bob
    // costs one IsAdmin read, the caller without an id none, which gives 1 in total.
    store_->reads = store_->writes = 0;
    EXPECT_EQ(Run(op.op, ordinary, op.id, op.doc).first, errors::ErrNoPerm.code());
    EXPECT_EQ(Run(op.op, Caller{"", "", "user"}, op.id, op.doc).first, errors::ErrNoPerm.code()) << "no caller";
    EXPECT_EQ(store_->writes, 0);
    EXPECT_EQ(store_->reads, 1) << "only the administrator check of the first caller was read";
    EXPECT_TRUE(log_->entries.empty());
  }
  // Each caller with the right goes through; calls of the service write no log.
  const struct {
    const Caller* caller;
    size_t logs;
  } allowed[] = {{&admin, 1}, {&root, 1}, {&service, 0}};
  for (const auto& a : allowed) {
    SCOPED_TRACE(a.caller->user_id + "/" + a.caller->request_type);
    log_->entries.clear();
    // Gives each caller untouched roles; otherwise the second round would fail, since the name
    // "new" is taken and r2 is deleted. After the loop the store is that of the service's round,
    // where update and replace both set "everything".
    SetUp();
    for (const auto& op : ops) EXPECT_EQ(Run(op.op, *a.caller, op.id, op.doc).first, 0) << op.op;
    // Four operations make four entries for amy, four for root and none for the service.
    EXPECT_EQ(log_->entries.size(), a.logs * 4);
  }
  // The roles a user holds never let him write: an ordinary user cannot widen his own role.
  EXPECT_EQ(store_->roles.at("r1").at("permission"), json::array{"everything"});
}

TEST_F(RoleLogicTest, RefusedWritesChangeNothing) {
  const Caller admin{"amy", "10.0.0.1", "user"};
  // The codes follow the order of checks: protected role, unknown role, name, members. The last
  // two cases send a blank member: Create reports it with the field "user", while Update reports a
  // failed write with no field, because ChangeLinks recodes the error.
  const struct {
    const char* op;
    const char* id;
    const char* doc;
    int64_t code;
    const char* field;
  } cases[] = {
      {"update", "r-super", R"({"users":[{"id":"bob"}]})", 120230001, ""},
      {"replace", "r-super", R"({"name":"超级管理员"})", 120230001, ""},
      {"delete", "r-super", "{}", 120230002, ""},
      {"update", "r9", R"({"name":"x"})", 100030002, ""},
      {"replace", "r9", R"({"name":"x"})", 100030002, ""},
      {"delete", "r9", "{}", 100030002, ""},
      {"create", "", R"({"name":"  "})", 120010002, "name"},
      {"create", "", R"({"name":"audit"})", 120010003, "name"},
      {"update", "r1", R"({"name":"audit"})", 120010003, "name"},
      {"create", "", R"({"name":"new","users":[{"id":"bob"},{"name":"no id"}]})", 120060001, "user"},
      {"update", "r1", R"({"users":[{"id":"bob"},{}]})", 120020016, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.op) + " " + tc.doc);
    // Copied anew for each case, as all cases run against the same store.
    const auto roles_before = store_->roles;
    const auto links_before = store_->links;
    const auto [code, field] = Run(tc.op, admin, tc.id, tc.doc);
    EXPECT_EQ(code, tc.code);
    EXPECT_EQ(field, tc.field);
    // Holds for the blank member in an update too: MemberIds throws before UpdateWrap is reached,
    // so bob and cat keep their links to r1.
    EXPECT_EQ(store_->links, links_before);
    if (tc.code != 120020016) { EXPECT_EQ(store_->roles, roles_before); }  // the double has no transaction
  }
  EXPECT_TRUE(log_->entries.empty());
}

TEST_F(RoleLogicTest, ChangeLogsShowTheRoleAsItWasAndStaleEntriesAreDropped) {
  const Caller admin{"amy", "10.0.0.9", "user"};
  // Sent without an id and without "disabled", to show that Create fills in both.
  json::object created = json::Parse(R"({"name":"new","users":[{"id":"dan"}]})").as_object();
  const std::string id = roles_->Create(c_, "p", admin, &created);
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(store_->roles.at(id).at("disabled"), false);
  // Changes the members of r1 from bob and cat to dan, so the drop list at the end has the two old
  // members followed by the new one.
  ASSERT_EQ(Run("update", admin, "r1", R"({"permission":["m2"],"users":[{"id":"dan"}]})").first, 0);
  // r2 has no members, so its deletion adds a role entry to the drop list and no login.
  ASSERT_EQ(Run("delete", admin, "r2", "{}").first, 0);

  ASSERT_EQ(log_->entries.size(), 3u);
  const auto& add = log_->entries[0];
  EXPECT_EQ(add.type, "角色增加");
  EXPECT_EQ(add.action, "add");
  EXPECT_EQ(add.related, id);
  EXPECT_EQ(add.data.at("disabled"), false);
  // Present but empty: the optional has to hold an object, which sets a creation apart from the
  // deletion below.
  EXPECT_EQ(add.old, json::object());
  const auto& edit = log_->entries[1];
  EXPECT_EQ(edit.type, "角色修改");
  EXPECT_EQ(edit.data.at("permission"), json::array{"m2"});
  ASSERT_TRUE(edit.old);
  EXPECT_EQ(edit.old->at("permission"), json::array{"m1"}) << "the role as read before the write";
  const auto& del = log_->entries[2];
  EXPECT_EQ(del.type, "角色删除");
  EXPECT_EQ(del.action, "delete");
  // For a deletion the removed role travels as data, since there is no newer content to show.
  EXPECT_EQ(del.data.at("name"), "audit");
  EXPECT_FALSE(del.old);

  // The members before and after a change lose their login contexts.
  EXPECT_EQ(store_->dropped, (std::vector<std::string>{"role:" + id, "login:dan", "role:r1", "login:bob",
                                                        "login:cat", "login:dan", "role:r2"}));
}

TEST_F(RoleLogicTest, GetAnswersOnlyRolesInTheCallersScope) {
  // Bob reaches r1 through his link, amy as administrator and root by name. A role outside the
  // scope and one that does not exist give the same empty document, as "bob" with r2 and "root"
  // with r9 show.
  const struct {
    const char* caller;
    const char* id;
    bool found;
  } cases[] = {
      {"bob", "r1", true}, {"bob", "r2", false}, {"amy", "r2", true}, {"root", "r2", true},
      {"root", "r9", false}, {"nobody", "r1", false},
  };
  for (const auto& tc : cases) {
    const json::object doc = roles_->Get(c_, "p", tc.caller, tc.id);
    EXPECT_EQ(!doc.empty(), tc.found) << tc.caller << " " << tc.id;
    if (tc.found) { EXPECT_EQ(doc.at("id"), tc.id); }
  }
  EXPECT_EQ(roles_->AdminRoleCheck(c_, "p", "amy"), (json::object{{"data", true}}));
  EXPECT_EQ(roles_->AdminRoleCheck(c_, "p", "bob"), (json::object{{"data", false}}));
}

}  // namespace
}  // namespace role::logic
