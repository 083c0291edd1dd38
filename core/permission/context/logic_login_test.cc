// The login and permission context built from the real tables and kept in real Redis.
#include <chrono>

#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

using std::chrono::seconds;
using logic::NodeFilter;
using logic::NodeFilterFromJson;
using logic::ToJson;

// Each case starts from the shared fixture plus three dashboards, builds or reads a login context
// through logic_, and compares its members as JSON text. ContextOf builds a context and leaves it
// in Redis, so a later read in the same case sees the cached form; without that build the read
// gets the older form.
class LoginContextTest : public PermissionTest {
 protected:
  // The base SetUp runs first because it may leave logic_ null, and then nothing is written.
  void SetUp() override {
    PermissionTest::SetUp();
    if (!logic_) return;
    // now_ sits 500 ms past a whole second, so an end time equal to the floored second lies before
    // now_ yet equals it in whole seconds. AccountExpiryAtTheSecond needs that gap.
    now_ = std::chrono::floor<seconds>(util::timex::SystemNow()) + std::chrono::milliseconds(500);
    LoadFixture();
    // d3 alone names u_dash as its user, which is what puts it in that user's edit and delete
    // lists in the dashboard case.
    SaveTexts("dashboard", DashboardTable(),
              {{{"id", "d1"}, {"user", "x"}}, {{"id", "d2"}, {"user", "x"}}, {{"id", "d3"}, {"user", "u_dash"}}});
  }

  // Reads the raw hash field without going through logic_, so a case can tell a context that was
  // not stored from one stored with unexpected content.
  std::string Stored(const std::string& user) {
    return redis_->HGet(project_ + ":loginInfo", user).value_or("<none>");
  }
  entity::Time At(util::timex::Instant t) { return entity::Time(t, util::timex::Zone::Local()); }
  // The comparison is on JSON text: a string keeps its quotes, and a member holding null reads
  // "null", which differs from "<absent>".
  static std::string Of(const json::object& info, const char* key) {
    const json::value* v = info.if_contains(key);
    return v == nullptr ? "<absent>" : json::Marshal(*v);
  }
};

TEST_P(LoginContextTest, BuiltContextIsStoredUnderTheUser) {
  json::object info = ContextOf("u_role");
  EXPECT_EQ(Stored("u_role"), json::Marshal(info));
  EXPECT_EQ(Of(info, "department"), R"({"org":["o1"]})");
  EXPECT_EQ(Of(info, "departmentIDList"), R"({"org":["o1","o2"]})");
  EXPECT_EQ(Of(info, "isSuper"), "false");
  EXPECT_EQ(Of(info, "isApp"), "false");
  EXPECT_EQ(Of(info, "roles"), R"(["r1"])");

  json::object root = ContextOf(kRoot);
  EXPECT_EQ(Of(root, "permissions"), "[]");
  EXPECT_EQ(Of(root, "blackPermissions"), "[]");
  EXPECT_EQ(Of(root, "isSuper"), "true");
  json::object current = logic_->GetCurrentUserInfo(c_, project_, kRoot);
  EXPECT_EQ(Of(current, "isAdmin"), "true");
  EXPECT_NE(Of(current, "dashboard"), "<absent>") << "the root user's context is not trimmed";

  // A user without department links.
  json::object lonely = ContextOf("u_nodept");
  EXPECT_EQ(Of(lonely, "departmentIDList"), "{}");
  EXPECT_EQ(Of(lonely, "node"), "[]");
  // Without department links the older form answers null where the built context answers an empty
  // object, so a reader has to accept both.
  EXPECT_EQ(Of(logic_->GetUserInfoOld(c_, project_, users_->Get(c_, project_, "u_nodept")), "departmentIDList"), "null");
}

// The role grants a.view and the user carries the super flag. The built context answers super with
// an empty permission list; the older form ignores the flag and lists the role's a.view.
TEST_P(LoginContextTest, SuperFlagCountsOnlyInTheBuiltContext) {
  Role("rp", "p", R"(["a.view"])");
  User({"u_flag", {"rp"}, {}, "", true});
  EXPECT_EQ(Of(ContextOf("u_flag"), "isSuper"), "true");
  EXPECT_EQ(Of(ContextOf("u_flag"), "permissions"), "[]");
  json::object old = logic_->GetUserInfoOld(c_, project_, users_->Get(c_, project_, "u_flag"));
  EXPECT_EQ(Of(old, "isSuper"), "false");
  EXPECT_EQ(Of(old, "permissions"), R"(["a.view"])");
}

TEST_P(LoginContextTest, AccountExpiryAtTheSecond) {
  const auto second = std::chrono::floor<seconds>(now_);
  User({"u_late", {}, {}, "", false}, {{"timeoutTimeUse", At(second - seconds(1))}});
  // This end equals now_ floored and must not count as past; a comparison with the full now_, half
  // a second later, would refuse the user.
  User({"u_now", {}, {}, "", false}, {{"timeoutTimeUse", At(second)}});
  // The returned lambda copies the pointer to the name, so it stays usable after build returns,
  // and each CodeOf or StatusOf call runs a fresh build.
  auto build = [&](const char* user) { return [=, this] { ContextOf(user); }; };
  EXPECT_EQ(CodeOf(build("u_late")), 120210029);
  EXPECT_EQ(StatusOf(build("u_late")), 423);
  EXPECT_EQ(Stored("u_late"), "<none>") << "a refused build stores nothing";
  EXPECT_EQ(CodeOf(build("u_now")), 0);
  EXPECT_EQ(CodeOf(build("u_nodept")), 0) << "no end time";
}

TEST_P(LoginContextTest, DashboardGrantsAndExtPermissions) {
  Role("rd", "dash",
       R"(["dashboard_d1.view","dashboard_filter_all.view","dashboard_d9.view","dashboard_x.view.view","dashboard_d2.edit",)"
       R"("dashboard_detailFilter","ext_t1","next","model.view"])");
  User({"u_dash", {"rd"}, {}, ""});
  json::object info = ContextOf("u_dash");
  // The filter_all grant yields the three stored dashboards; d9 and x.view are granted too but are
  // not stored, so they do not appear.
  EXPECT_EQ(Of(info, "dashboardFilterViewPermission"), R"(["d1","d2","d3"])");
  // d2 comes from its .edit grant and d3 from belonging to u_dash. No .delete is granted, so the
  // delete list holds d3 alone.
  EXPECT_EQ(Of(info, "dashboardFilterEditPermission"), R"(["d2","d3"])");
  EXPECT_EQ(Of(info, "dashboardFilterDeletePermission"), R"(["d3"])");
  EXPECT_EQ(Of(info, "hasDetailDashboardVerify"), "true");
  EXPECT_EQ(Of(info, "dataFilterPermission"), R"(["ext_t1","next","model.view"])");
  // "next" is kept because it contains "ext", "ext_t1" loses its "ext_" and becomes "t1", and
  // "model.view" drops out.
  EXPECT_EQ(Of(info, "tableFilterPermission"), R"(["t1","next"])");

  Role("rv", "single", R"(["dashboard_x.view.view"])");
  User({"u_single", {"rv"}, {}, ""});
  // Without filter_all the id comes from the grant itself, with no stored dashboard needed:
  // "dashboard_x.view.view" loses its prefix and one ".view", leaving "x.view".
  EXPECT_EQ(Of(ContextOf("u_single"), "dashboardFilterViewPermission"), R"(["x.view"])")
      << "only the first .view goes";
}

TEST_P(LoginContextTest, OnlyNodeAndTheNodeFilter) {
  // A managed record of the asset model that refers to a department through its field "org".
  SaveTexts("asset", AssetTable(), {{{"id", "rec-o3"}, {"name", "x"}, {"creator", "x"}, {"org", "o3"}}});
  const std::string own = R"([{"table":{"id":"asset"},"selectType":"记录选择","selectRecord":[{"id":"rec-o3"}]}])";
  User({"u_only", {}, {"o1"}, ""}, {{"onlyNode", true}, {"tableDataSetting", own}});
  json::object only = ContextOf("u_only");
  // With onlyNode set the list holds just o3, taken from the selected record's "org"; the user's
  // own link to o1 adds nothing. Without it, as for u_free below, o1 and o2 join.
  EXPECT_EQ(Of(only, "departmentIDListForNode"), R"({"org":["o3"]})");
  EXPECT_EQ(Of(only, "nodeInUser"), R"([{"all":false,"data":["rec-o3"],"tableId":"asset"}])");

  User({"u_free", {}, {"o1"}, ""}, {{"tableDataSetting", own}});
  json::object free = ContextOf("u_free");
  EXPECT_EQ(Of(free, "departmentIDListForNode"), R"({"org":["o1","o2","o3"]})");
  // The completion: every asset record without a department joins the user's entry; in the
  // model "org", whose "parent" points at a department-type model, the records without one.
  NodeFilter node = NodeFilterFromJson(free.at("nodeInUser"));
  // ASSERT ends the case here, since node[0] and node[1] below would be out of range on a shorter
  // filter.
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(node[0].table_id, "asset");
  EXPECT_EQ(node[0].data.size(), 8u);
  EXPECT_EQ(node[0].data.front(), json::value("rec-o3"));
  EXPECT_EQ(json::Marshal(ToJson(node[1])), R"({"all":false,"data":["o1","o3"],"tableId":"org"})");
}

// Group g1 selects two ids, of which "nope" must drop out. u_other names g9, which the setting
// lacks, so his warning filter falls back to the node filter.
TEST_P(LoginContextTest, WarningGroupsNarrowTheNodeFilter) {
  entity::Row setting = entity::SettingSchema().ToEntity(Doc(
      R"({"id":"s1","warning":{"warningfilter":[{"id":"g1","name":"g","tableSetting":[],)"
      R"("tableDataSetting":[{"table":{"id":"asset"},"selectType":"记录选择","selectRecord":[{"id":"rec-u_role"},{"id":"nope"}]}]}]}})"));
  SaveRows("setting", entity::SettingSchema().Table(), {setting});
  User({"u_warn", {}, {}, ""}, {{"warningFilter", std::string(R"([{"id":"g1"}])")}});
  User({"u_other", {}, {}, ""}, {{"warningFilter", std::string(R"([{"id":"g9"}])")}});
  EXPECT_EQ(Of(ContextOf("u_warn"), "warnFilter"), R"([{"all":false,"data":["rec-u_role"],"tableId":"asset"}])");
  json::object other = ContextOf("u_other");
  EXPECT_EQ(Of(other, "warnFilter"), Of(other, "nodeInUser"));
  EXPECT_EQ(json::Marshal(ToJson(logic_->GetWarningFilterIDs(c_, project_, "u_warn"))),
            R"([{"all":false,"data":["rec-u_role"],"tableId":"asset"}])");
}

// An empty menu is removed from u_menu but kept for u_granted, whose role holds
// frontSystemMenu.view. u_full needs no grant, because his menu has an entry.
TEST_P(LoginContextTest, CurrentUserInfoTrimsByPermission) {
  Role("rm", "menu", R"(["frontSystemMenu.view"])");
  User({"u_menu", {}, {}, ""}, {{"mainmenu", std::string("[]")}, {"dashboard", std::string(R"({"a":1})")}});
  User({"u_full", {}, {}, ""}, {{"mainmenu", std::string(R"([{"a":1}])")}});
  User({"u_granted", {"rm"}, {}, ""}, {{"mainmenu", std::string("[]")}});
  // Building first makes GetCurrentUserInfo trim the cached contexts; otherwise it would start
  // from the older form.
  for (const char* u : {"u_menu", "u_full", "u_granted"}) ContextOf(u);
  json::object menu = logic_->GetCurrentUserInfo(c_, project_, "u_menu");
  EXPECT_EQ(Of(menu, "mainmenu"), "<absent>");
  EXPECT_EQ(Of(menu, "dashboard"), "<absent>");
  EXPECT_EQ(Of(menu, "isAdmin"), "false");
  EXPECT_EQ(Of(logic_->GetCurrentUserInfo(c_, project_, "u_full"), "mainmenu"), R"([{"a":1}])");
  EXPECT_EQ(Of(logic_->GetCurrentUserInfo(c_, project_, "u_granted"), "mainmenu"), "[]");
}

TEST_P(LoginContextTest, CacheMissAndBrokenCache) {
  User({"u_page", {}, {"o1"}, ""}, {{"pageSetting", std::string(R"({"p":1})")}});
  json::object miss = logic_->GetUserInfo(c_, project_, users_->Get(c_, project_, "u_page"));
  EXPECT_EQ(Of(miss, "pageSetting"), R"("{\"p\":1}")") << "the older form keeps the stored text";
  EXPECT_EQ(Of(miss, "warnFilter"), "<absent>");
  EXPECT_EQ(Of(miss, "highSetting"), "<absent>");
  // The older form answers a flat list here, where the built context maps each department model to
  // its ids.
  EXPECT_EQ(Of(miss, "departmentIDList"), R"(["o1"])");
  EXPECT_EQ(Stored("u_page"), "<none>") << "a miss stores nothing";

  // Plants text that is not JSON. The three readers below must then fail with kLoginCacheUnread
  // and not fall back to storage as they do on a miss.
  redis_->HSet(project_ + ":loginInfo", redisdb::FieldValues{{"u_page", "not json"}});
  auto read = [&] { logic_->GetUserInfo(c_, project_, users_->Get(c_, project_, "u_page")); };
  EXPECT_EQ(CodeOf(read), 120210028);
  EXPECT_EQ(CodeOf([&] { logic_->GetFilterIDs(c_, project_, "u_page"); }), 120210028);
  EXPECT_EQ(CodeOf([&] { logic_->GetWarningFilterIDs(c_, project_, "u_page"); }), 120210028);
}

TABLE_DATA_ON_SQLITE_AND_POSTGRES(LoginContextTest);

}  // namespace
}  // namespace permission::testing
