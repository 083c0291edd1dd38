// The record reads over HTTP on every engine, with the service's own modules and real
// Redis: who sees which records, what a page and a record carry, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "core/app/modules.h"
#include "core/app/testing/record_query_front_test_support.h"

namespace record::query {
namespace {

using record::write::testing::Doc;

// The model most tests read: plain columns, a document, a user, a single pump and lists of pumps
// and departments. It has no "permission" settings, so its edit scope is its view scope.
constexpr const char* kOpen = R"({"id":"open","title":"Open","schema":{"form":["name"],"properties":{
    "name":{"type":"string","config":"文本"},
    "level":{"type":"number"},
    "flow":{"type":"number","dbType":"Double"},
    "running":{"type":"boolean"},
    "conf":{"type":"object"},
    "owner":{"type":"object","relateTo":"User"},
    "pump":{"type":"object","relate":{"id":"pumps"}},
    "pumpList":{"type":"array","relate":{"id":"pumps"}},
    "org":{"type":"array","relate":{"id":"org"}}}}})";

// Both view and edit are limited to "self", so a scoped caller sees and changes only the records
// that caller created.
constexpr const char* kOwned = R"({"id":"owned","title":"Owned","creator":{"id":"root"},
    "schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})";

// With "dataAuth" the tests treat this as a department-type model: its records are read through
// the caller's own departments, and "open" refers to it by its "org" field.
constexpr const char* kOrg = R"({"id":"org","title":"Org","function":["dataAuth"],
    "schema":{"properties":{"name":{"type":"string"}}}})";

// The "device" function gives this model focus flags and per-asset settings. Its "self" view limit
// lets a test show a related record that the caller may not see.
constexpr const char* kPumps = R"({"id":"pumps","title":"Pumps","function":["device"],
    "schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]}}})";

// Every test starts from the same four models, four users and few records. The expected ids in the
// cases depend on the data saved here, so a record added in SetUp changes the answers of the
// unfiltered reads.
class RecordReadTest : public testing::ReadFrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a client there is no storage to fill, so the setup ends here.
    if (!client_) return;
    for (const char* m : {kOpen, kOwned, kOrg, kPumps}) SaveModel(Doc(m));
    SaveUser(kRoot);
    SaveUser("admin", true);
    SaveUser("u1");
    SaveUser("u2");
    // "conf", "pumpList" and "org" are saved as JSON texts so that the reads have something to
    // decode. The id "gone" matches no pump and checks that a dangling reference disappears from
    // the page.
    Save("open", {R"({"id":"a","name":"A","level":1,"creator":"u1","conf":"{\"k\":1}","owner":"u2",
                     "pump":"p1","pumpList":"[\"p1\",\"p2\",\"gone\"]","org":"[\"o1\"]"})",
                  R"({"id":"b","name":"B","level":2,"creator":"u2"})",
                  R"({"id":"c","name":"C","level":3,"creator":"u2"})"});
    // One id holds a double quote, which fails if an id is ever pasted unescaped into a statement,
    // a JSON text or a path.
    Save("owned", {R"({"id":"mine","name":"M","creator":"u1"})", R"({"id":"theirs","name":"T","creator":"u2"})",
                   R"({"id":"q\"uote","name":"Q","creator":"u1"})"});
    Save("org", {R"({"id":"o1","name":"Plant one"})", R"({"id":"o2","name":"Plant two"})"});
    // The two pumps have different creators, so under the "self" limit u1 may view p1 but not p2.
    Save("pumps", {R"({"id":"p1","name":"P1","creator":"u1"})", R"({"id":"p2","name":"P2","creator":"u2"})"});
    // u1's login context: "open" narrowed to a and b, "owned" and "pumps" whole, department o1.
    Login("u1", R"({"id":"u1","roles":[],"department":{},"departmentIDList":{"org":["o1"]},
        "nodeInUser":[{"tableId":"open","data":["a","b"],"all":false},{"tableId":"owned","data":[],"all":true},
                      {"tableId":"pumps","data":[],"all":true}]})");
    // u2 has no node filter at all.
    Login("u2", R"({"id":"u2","roles":[],"department":{},"departmentIDList":{},"nodeInUser":[]})");
  }

};

// Runs the same path for different callers and compares only the ids. The filtered cases ask for
// records outside the caller's scope and must come back empty, or with the part that lies inside
// it.
TEST_P(RecordReadTest, EachCallerReadsWhatTheScopeGrants) {
  const struct {
    const char* user;
    std::string path;
    const char* ids;
  } cases[] = {
      {kRoot, "open/d", "a,b,c"},
      {"admin", "open/d", "a,b,c"},
      {"u1", "open/d", "a,b"},  // the node filter's ids
      {"u2", "open/d", ""},     // no entry for the model
      {"u1", "owned/d", "mine,q\"uote"},  // "self"
      {"u2", "owned/d", ""},
      {"u1", "org/d", "o1"},  // a department-type model: own departments
      {"u2", "org/d", ""},
      // Caller filters never leave the scope.
      {"u1", "open/d" + Q(R"({"filter":{"id":"c"}})"), ""},
      {"u1", "open/d" + Q(R"({"filter":{"$or":[{"id":"c"},{"level":{"$gte":0}}]}})"), "a,b"},
      {"u1", "owned/d" + Q(R"({"filter":{"creator":"u2"}})"), ""},
      {"u1", "owned/d" + Q(R"({"filter":{"creatorId":{"$in":["u2"]}}})"), ""},
      {"u1", "owned/d" + Q(R"({"filter":{"$and":[{"creator":"u2"}]}})"), ""},
      {kRoot, "owned/d" + Q(R"({"filter":{"creatorId":"u2"}})"), "theirs"},
  };
  // A caller with no access still gets a 200 with an empty page; the scope is not reported as an
  // error.
  for (const auto& c : cases) {
    const Read r = Get(c.path, c.user);
    EXPECT_EQ(r.status, 200) << c.user << " " << c.path << " " << json::Marshal(r.body);
    EXPECT_EQ(Ids(r.body), c.ids) << c.user << " " << c.path;
  }
  // "Count" answers the total when asked for.
  const Read counted = Get("open/d" + Q(R"({"withCount":true,"limit":1})"), "u1");
  // The count is that of the caller's scope: 2 for a and b, neither the 3 records stored nor the 1
  // the limit lets through.
  EXPECT_EQ(counted.count, "2");
  EXPECT_EQ(counted.body.as_array().size(), 1u);
}

// Compares the records flagged as editable with those the edit scope grants, first where view and
// edit agree and then where edit is narrower.
TEST_P(RecordReadTest, EditAndDeleteFlagsFollowTheEditScope) {
  const struct {
    const char* user;
    const char* model;
    const char* editable;
  } cases[] = {
      {kRoot, "owned", "mine,q\"uote,theirs"},
      {"admin", "owned", "mine,q\"uote,theirs"},
      {"u1", "owned", "mine,q\"uote"},
      {"u1", "open", "a,b"},  // no edit entry: the node filter decides
  };
  for (const auto& c : cases) {
    const Read r = Get(std::string(c.model) + "/d", c.user);
    json::array editable;
    for (const auto& rec : r.body.as_array()) {
      const auto& o = rec.as_object();
      // Reading with at() also requires both flags to be present on every record, false ones
      // included.
      EXPECT_EQ(o.at("editPermission"), o.at("deletePermission")) << c.user;
      if (o.at("editPermission").as_bool()) editable.push_back(o.at("id"));
    }
    // The ids are wrapped as records again because Ids reads them from documents.
    json::array as_records;
    for (auto& id : editable) as_records.push_back(json::object{{"id", id}});
    EXPECT_EQ(Ids(as_records), c.editable) << c.user << " " << c.model;
  }

  // Edit settings narrower than the view settings: the page shows records that may not
  // be changed.
  SaveModel(Doc(R"({"id":"shared","title":"Shared","schema":{"properties":{"name":{"type":"string"}}},
      "permission":{"view":{"permissionLimit":["public"]},"edit":{"permissionLimit":["self"]}}})"));
  // Both records are visible under "public", but only s1 was created by u1.
  Save("shared", {R"({"id":"s1","name":"S1","creator":"u1"})", R"({"id":"s2","name":"S2","creator":"u2"})"});
  // The login context has to name the new model, since a model without an entry in the node filter
  // gives this user nothing.
  Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"shared","data":[],"all":true}]})");
  const Read r = Get("shared/d", "u1");
  EXPECT_EQ(Ids(r.body), "s1,s2");
  std::map<std::string, bool> flags;
  for (const auto& rec : r.body.as_array()) {
    flags[std::string(rec.as_object().at("id").as_string())] = rec.as_object().at("editPermission").as_bool();
  }
  // s2 must carry an explicit false, so the front end can show the record without offering a
  // change.
  EXPECT_EQ(flags, (std::map<std::string, bool>{{"s1", true}, {"s2", false}}));
}

// Reads each odd permission text twice, as a page and as a single record, because both reads must
// reach the same decision. Where a limit is present but cannot be understood, nothing is granted;
// where it is empty or absent, the grant from the node filter stays.
TEST_P(RecordReadTest, MalformedPermissionsGrantNothing) {
  const struct {
    const char* permission;
    const char* ids;
  } cases[] = {
      {R"({"view":"self"})", ""},                                // an entry that is no document
      {R"({"view":{"permissionLimit":"self"}})", ""},            // a limit that is no list
      {R"({"view":{"permissionLimit":["specificUser"]}})", ""},  // no kind of the operation
      {R"({"view":{"permissionLimit":[]}})", "x,y"},             // an empty list keeps the grant
      {R"({"view":{}})", "x,y"},                                 // so does an absent limit
      {R"({"view":{"permissionLimit":["public"]}})", "x,y"},
      {R"({"view":{"permissionLimit":["self"]}})", "y"},
      {nullptr, ""},  // stored text that is no document
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has a model of its own, odd0, odd1 and so on, so no case sees the settings of
    // another.
    const std::string model = "odd" + std::to_string(n++);
    SaveModel(Doc(R"({"id":")" + model + R"(","title":")" + model +
                  R"(","schema":{"properties":{"name":{"type":"string"}}},"permission":)" +
                  (c.permission ? c.permission : "{}") + "}"));
    // The last case needs a stored "permission" that is a JSON string and not a document, so the
    // column is overwritten directly after the model is saved.
    if (c.permission == nullptr) {
      entity::Row raw;
      raw.Set("permission", std::string(R"("view")"));
      client_->UpdateByID(c_, project_, "table", db::Param(model), db::Record{raw, nullptr});
    }
    // x belongs to another user and y to the caller, so "y" alone shows that "self" was applied
    // and "x,y" that nothing narrowed the page.
    Save(model, {R"({"id":"x","creator":"u2"})", R"({"id":"y","creator":"u1"})"});
    Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":")" + model +
                    R"(","data":[],"all":true}]})");
    const std::string label = c.permission ? c.permission : "stored text";
    const Read page = Get(model + "/d", "u1");
    const Read one = Get(model + "/d/x", "u1");
    // A refusal is accepted too, but only for a case that expects no records.
    if (page.status == 200) {
      EXPECT_EQ(Ids(page.body), c.ids) << label;
    } else {
      EXPECT_EQ(std::string(c.ids), "") << label << " " << json::Marshal(page.body);
    }
    // A record that may not be viewed can answer 200 with an empty document, so the status alone
    // does not show whether it was given out.
    const bool shown = one.status == 200 && !one.body.as_object().empty();
    // Only x is asked for, so the single read succeeds exactly where the page's expected ids
    // contain x.
    EXPECT_EQ(shown, std::string(c.ids).find('x') != std::string::npos) << label << " " << json::Marshal(one.body);
  }
}

// Each query breaks one rule of CheckQuery and must be answered with a 400 that names the
// offending key.
TEST_P(RecordReadTest, BadQueriesAreRefusedBeforeAnyRead) {
  // Taken before the bad queries so that the end of the test can show that none of them added a
  // column.
  const size_t columns = layouts_->RecordLayout(project_, models_.at("open"))->columns.size();
  const struct {
    const char* query;
    const char* key;
  } cases[] = {
      {R"({"filter":{"nocolumn":1}})", "nocolumn"},
      {R"({"filter":{"name":{"$where":"1"}}})", "name.$where"},
      {R"({"filter":{"$where":"1"}})", "$where"},
      {R"({"filter":{"$or":{"name":"A"}}})", "$or"},
      {R"({"filter":{"name.inner":"A"}})", "name.inner"},  // no path inside a text column
      {R"({"sort":{"name":2}})", "name"},
      {R"({"sort":{"nocolumn":1}})", "nocolumn"},
      {R"({"limit":-1})", "limit"},
      {R"({"skip":-5})", "skip"},
      {R"({"groupBy":{"g":"$nocolumn"}})", "g"},
      {R"({"groupBy":{"g":{"$dateToString":{"format":"%Q","date":"$createTime_default"}}}})", "g"},
      {R"({"groupFields":{"n":{"$median":"$level"}}})", "n"},
      {R"({"groupFields":{"n":{"$sum":"$nocolumn"}}})", "n"},
      {R"({"groupFields":{"n":{"$median":"$param-t1"}}})", "n"},
      {R"({"filter":{"focus":true}})", "focus"},  // not a device model
  };
  for (const auto& c : cases) {
    // An operator is reported together with its field, as in "name.$where", while an unknown
    // operator at the top level is reported alone.
    const Read r = Get("open/d" + Q(c.query));
    EXPECT_EQ(r.status, 400) << c.query << " " << json::Marshal(r.body);
    EXPECT_TRUE(r.body.as_object().contains(c.key)) << c.query << " " << json::Marshal(r.body);  // names the key
  }
  // The path carries "{not-json", which fails in parsing, before there is any query to check.
  EXPECT_EQ(Get("open/d?query=%7Bnot-json").status, 400);
  // Nothing widened the record table.
  models_.erase("fresh");
  EXPECT_EQ(layouts_->RecordLayout(project_, models_.at("open"))->columns.size(), columns);
  // The counterpart to the refusals: a path inside a document column and two id keys that the
  // rewrite moves onto their relations. Only record a has k equal to 1, pump p1 and creator u1.
  const Read fine = Get("open/d" + Q(R"({"filter":{"conf.k":1,"pumpId":"p1","creatorId":"u1"},"sort":{"level":-1}})"));
  EXPECT_EQ(fine.status, 200) << json::Marshal(fine.body);
  EXPECT_EQ(Ids(fine.body), "a");
}

// Follows one record through relation reads, label, parents and departments, then repeats the
// relations for a caller with a narrower view.
TEST_P(RecordReadTest, PagesCarryRelationsLabelsAndDepartments) {
  // "name" is left out on purpose: it is the label field, which the page must read for "_label"
  // and then remove. "pump" asks for a shown field and "pumpList" does not, so the two relations
  // come back with different detail.
  const Read r = Get("open/d" + Q(R"({"filter":{"id":"a"},"project":{"id":1,"level":1,"pump.name":1,"pumpList":1,
      "owner":1,"creator.name":1,"org":1}})"));
  ASSERT_EQ(r.status, 200) << json::Marshal(r.body);
  ASSERT_EQ(r.body.as_array().size(), 1u);
  const json::object& a = r.body.as_array()[0].as_object();
  EXPECT_EQ(a.at("pump").as_object().at("name"), json::value("P1")) << json::Marshal(a);
  EXPECT_EQ(Ids(a.at("pumpList")), "p1,p2") << "the missing id is left out";
  EXPECT_FALSE(a.at("pumpList").as_array()[0].as_object().contains("name")) << "read with their ids only";
  EXPECT_EQ(a.at("owner").as_object().at("name"), json::value("u2")) << "the kind's shown field";
  EXPECT_EQ(a.at("creator").as_object().at("id"), json::value("u1"));
  EXPECT_FALSE(a.at("creator").as_object().contains("password"));
  EXPECT_FALSE(a.contains("name")) << "the label field is read for the label only";
  EXPECT_EQ(a.at("_label"), json::value("A"));
  EXPECT_EQ(a.at("_table"), json::value("open"));
  // Parents follow the order of the fields and are not merged, so p1 appears once for "pump" and
  // again for "pumpList". The owner adds nothing, since only related models are parents.
  EXPECT_EQ(a.at("_parent"), json::Parse(R"(["pumps|p1","pumps|p1","pumps|p2","org|o1"])")) << json::Marshal(a);
  EXPECT_EQ(Ids(a.at("_department").as_object().at("org")), "o1") << json::Marshal(a);
  // Built from the decoded "org" list, one entry for each item that has a text id.
  EXPECT_EQ(a.at("_departmentInfo"), json::Parse(R"([{"id":"o1","table":"org"}])"));
  EXPECT_EQ(a.at("_deptTableAndField"), json::Parse(R"({"org":"org"})"));
  // A projection reaching into a user's password is refused outright, not answered with the field
  // left out.
  EXPECT_EQ(Get("open/d" + Q(R"({"project":{"creator.password":1}})")).status, 400) << "no secret is named";
  EXPECT_EQ(Get("open/d" + Q(R"({"project":{"owner.oldPwdList":1}})")).status, 400);

  // A related record the caller may not view stays an id: u1 views only its own pumps.
  Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"open","data":["a"],"all":false},
      {"tableId":"pumps","data":[],"all":true}]})");
  const Read scoped = Get("open/d" + Q(R"({"project":{"pumpList":1,"pump":1}})"), "u1");
  const json::object& sa = scoped.body.as_array()[0].as_object();
  ASSERT_TRUE(sa.at("pumpList").is_array()) << json::Marshal(sa);
  // p2 was created by u2, so of the list's two existing pumps only p1 remains for this caller.
  EXPECT_EQ(sa.at("pumpList").as_array().size(), 1u) << json::Marshal(sa);
  EXPECT_EQ(sa.at("pump").as_object().at("id"), json::value("p1"));
}

// Guards against two opposite errors: a column that was not read appearing as 0 or false, and a
// column that was read vanishing because its value is 0 or false.
TEST_P(RecordReadTest, ARecordCarriesTheColumnsThatWereRead) {
  // n holds values that are not zero and z holds only zeros and false, so each query covers both
  // sides.
  Save("open", {R"({"id":"n","name":"N","level":3,"flow":1.5,"running":true})",
                R"({"id":"z","name":"Z","level":0,"flow":0,"running":false})"});
  struct Case {
    const char* query;
    const char* want;  // the records n and z as answered
  } cases[] = {
      // No projection reads the id alone: no number or boolean it never read as 0 or false.
      {R"({"filter":{"id":{"$in":["n","z"]}},"sort":{"id":1}})", R"([{"id":"n"},{"id":"z"}])"},
      // The columns read are always there, 0 and false included.
      {R"({"filter":{"id":{"$in":["n","z"]}},"sort":{"id":1},"project":{"level":1,"flow":1,"running":1}})",
       R"([{"id":"n","level":3,"flow":1.5,"running":true},{"id":"z","level":0,"flow":0.0,"running":false}])"},
      {R"({"filter":{"id":{"$in":["n","z"]}},"sort":{"id":1},"project":{"running":1}})",
       R"([{"id":"n","running":true},{"id":"z","running":false}])"},
  };
  for (const auto& tc : cases) {
    const Read r = Get("open/d" + Q(tc.query));
    ASSERT_EQ(r.status, 200) << tc.query << " " << json::Marshal(r.body);
    json::array got;
    for (const auto& doc : r.body.as_array()) {
      json::object kept;  // the model's own fields: what the page adds (label, parents, flags) aside
      // Copied in the same order as the expected texts list them, because the comparison below is
      // on marshalled text. A key that the answer lacks stays absent and so shows up as a
      // difference.
      for (const char* k : {"id", "name", "level", "flow", "running"}) {
        if (const json::value* v = doc.as_object().if_contains(k)) kept[k] = *v;
      }
      got.push_back(std::move(kept));
    }
    EXPECT_EQ(json::Marshal(got), json::Marshal(json::Parse(tc.want))) << tc.query;
  }
}

// Covers the read by id: the same scope as a page, but with every key of the record and no
// projection.
TEST_P(RecordReadTest, OneRecordAsTheCallerMayView) {
  // "%22" is the double quote of the saved id, so this follows one through the path, the lookup
  // and the answer.
  const Read quote = Get("owned/d/q%22uote", "u1");
  EXPECT_EQ(quote.status, 200);
  EXPECT_EQ(quote.body.as_object().at("id"), json::value("q\"uote")) << json::Marshal(quote.body);
  // A record outside the scope gives the same empty document as an id that does not exist, so the
  // body does not tell the caller which it was.
  EXPECT_TRUE(Get("owned/d/theirs", "u1").body.as_object().empty()) << "another's record reads as missing";
  EXPECT_TRUE(Get("open/d/c", "u1").body.as_object().empty()) << "outside the node filter";
  EXPECT_TRUE(Get("open/d/none").body.as_object().empty());

  const json::object a = Get("open/d/a").body.as_object();
  // Stored as JSON text in SetUp and decoded on the way out, without any projection naming it.
  EXPECT_EQ(a.at("conf"), json::Parse(R"({"k":1})")) << json::Marshal(a);
  EXPECT_EQ(a.at("creator").as_object().at("id"), json::value("u1"));
  EXPECT_FALSE(a.at("creator").as_object().contains("password"));
  EXPECT_EQ(a.at("pump").as_object().at("name"), json::value("P1"));
  EXPECT_EQ(a.at("_label"), json::value("A"));
  // Unlike on a page, the label field stays in the record beside "_label".
  EXPECT_EQ(a.at("name"), json::value("A"));
  EXPECT_EQ(a.at("_table"), json::value("open"));

  const json::object pump = Get("pumps/d/p1", "u1").body.as_object();
  // No focus row was saved, and a device model still answers an explicit false.
  EXPECT_EQ(pump.at("focus"), json::value(false)) << json::Marshal(pump);
}

// Covers what is settled by the route itself: the login, the table name in the path, the archive
// switch and the project placeholder.
TEST_P(RecordReadTest, RouteRules) {
  http_test::Options none;
  // Only the project header is sent and no user, so both routes must stop at 401.
  none.headers = {"x-request-project: " + project_};
  EXPECT_EQ(http_test::Fetch("GET", http_->Url("/core/t/open/d"), none).status, 401);
  EXPECT_EQ(http_test::Fetch("GET", http_->Url("/core/t/open/d/a"), none).status, 401);

  // The "+" is decoded to a space, so the refused name is "a b", and the message must show it in
  // that form.
  const Read spaced = Get("a+b/d");
  EXPECT_EQ(spaced.status, 400);
  EXPECT_EQ(spaced.body.as_object().at("code"), json::value(120010007)) << json::Marshal(spaced.body);
  EXPECT_NE(json::Marshal(spaced.body).find("a b"), std::string::npos) << json::Marshal(spaced.body);
  // A name that is blank once decoded has its own code, apart from the one for a malformed name.
  for (const char* blank : {"%20/d", "%20/d/a"}) {
    const Read r = Get(blank);
    EXPECT_EQ(r.status, 400) << blank;
    EXPECT_EQ(r.body.as_object().at("code"), json::value(120010006)) << blank << " " << json::Marshal(r.body);
  }
  const Read malformed = Get("a%25zz/d");  // the path's own decoding leaves "a%zz"
  EXPECT_EQ(malformed.status, 400);
  EXPECT_NE(json::Marshal(malformed.body).find("url解码表表名失败"), std::string::npos) << json::Marshal(malformed.body);

  // Only the exact "true" reads the archive copy.
  layouts_->WidenRecordTable(project_, "open_@archive", models_.at("open"));
  // Saved straight into the archive table, so the record exists there and not among the live ones.
  // That makes the answer show which table was read.
  store_->docs().Save(c_, project_, "open_@archive", Doc(R"({"id":"old","name":"Old"})"));
  EXPECT_EQ(Ids(Get("open/d?archive=true").body), "old");
  // Any other spelling falls back to the live records instead of being refused.
  EXPECT_EQ(Ids(Get("open/d?archive=TRUE").body), "a,b,c");
  // "_table" names the model and not the archive table that was read.
  EXPECT_EQ(Get("open/d/old?archive=true").body.as_object().at("_table"), json::value("open"));

  // The project id comes back where stored text holds its placeholder.
  store_->docs().Save(c_, project_, "open", Doc(R"({"id":"icon","name":"/media/__project_id__/i.png"})"));
  // The text is stored with the placeholder, and the read puts the actual project id in its place.
  EXPECT_EQ(Get("open/d/icon").body.as_object().at("name"), json::value("/media/" + project_ + "/i.png"));
}

// Live and archived rows carry different tags, so each case shows which of the two tables its
// settings came from.
TEST_P(RecordReadTest, SettingsComeFromTheAssetRowsLiveAndArchived) {
  // Per-asset rows as the writes and the archive leave them: feature settings as JSON text.
  for (const char* table : {"table_record", "table_record_archive"}) {
    // The asset tables are created here with only the columns the settings read needs.
    const entity::TableDesc desc = db::testing::TextTable(table, {"id", "tableInfo", "tableData", "device"});
    client_->UpdateTable(c_, project_, table, desc);
    const bool live = std::string(table) == "table_record";
    entity::Row row;
    row.Set("id", std::string(live ? "t1" : "t2"));
    row.Set("tableInfo", std::string("pumps"));
    row.Set("tableData", std::string(live ? "p1" : "old1"));
    row.Set("device", std::string(live ? R"({"tags":[{"id":"live"}]})" : R"({"tags":[{"id":"archived"}]})"));
    // The record points at `desc`, so the description has to stay alive until Save returns.
    std::vector<db::Record> rows{{row, &desc}};
    client_->Save(c_, project_, table, &rows);
  }
  layouts_->WidenRecordTable(project_, "pumps_@archive", models_.at("pumps"));
  // The id must equal the "tableData" of the archived asset row, since the settings are joined to
  // the record by it.
  store_->docs().Save(c_, project_, "pumps_@archive", Doc(R"({"id":"old1","name":"Old"})"));

  // Tells three states apart: "none" when the key is absent, "empty" when the settings lack the
  // device feature, and otherwise the id of the first tag.
  const auto tag_of = [](const json::value& record) {
    const json::value* settings = record.as_object().if_contains("_settings");
    if (settings == nullptr) return std::string("none");
    const json::value* device = settings->as_object().if_contains("device");
    if (device == nullptr) return std::string("empty");
    return std::string(device->as_object().at("tags").as_array().at(0).as_object().at("id").as_string());
  };
  // The page also holds p2, so the record is picked by its id and not by its position.
  const auto first_with = [](const json::value& page, const std::string& id) {
    for (const auto& r : page.as_array()) {
      if (r.as_object().at("id") == json::value(id)) return r;
    }
    return json::value(json::object());
  };
  const struct {
    std::string path;
    std::string id;
    std::string tag;
  } cases[] = {
      {"pumps/d" + Q(R"({"project":{"name":1,"_settings":1}})"), "p1", "live"},
      {"pumps/d" + Q(R"({"project":{"name":1,"_settings.device":1}})"), "p1", "live"},
      {"pumps/d" + Q(R"({"project":{"name":1,"device":1}})"), "p1", "live"},  // the bare feature
      {"pumps/d" + Q(R"({"project":{"name":1}})"), "p1", "none"},              // not asked for
      {"pumps/d" + Q(R"({"project":{"name":1,"_settings":1}})"), "p2", "none"},  // no per-asset row
      {"pumps/d" + Q(R"({"project":{"name":1,"_settings":1}})") + "&archive=true", "old1", "archived"},
  };
  // Pages attach settings only on request and only where a row exists, so p2 stays "none" even
  // when "_settings" is projected.
  for (const auto& c : cases) {
    const Read page = Get(c.path);
    ASSERT_EQ(page.status, 200) << c.path << " " << json::Marshal(page.body);
    EXPECT_EQ(tag_of(first_with(page.body, c.id)), c.tag) << c.path << json::Marshal(page.body);
  }
  // One record always carries its settings, an empty document when it has no row.
  EXPECT_EQ(tag_of(Get("pumps/d/p1").body), "live");
  // The same pump without a row is "empty" here and "none" on a page, so the two reads have to be
  // kept apart.
  EXPECT_EQ(tag_of(Get("pumps/d/p2").body), "empty");
  EXPECT_EQ(tag_of(Get("pumps/d/old1?archive=true").body), "archived");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordReadTest);

// The same reads with every statement the service's modules send logged, so that a test
// counts what one call sends.
class RecordReadStatementTest : public record::write::testing::StatementLogged<RecordReadTest> {
 protected:
  // Hides the base method of the same name and returns the number of statements instead of the
  // list. The call inside must stay qualified, or it would call itself.
  int StatementsOf(const std::function<void()>& call) {
    return static_cast<int>(StatementLogged::StatementsOf(call).size());
  }
};

// Creators, owners, related models, departments and the edit flags are each read once per
// page: a read per record would make the longer page send more.
TEST_P(RecordReadStatementTest, APageSendsAsManyStatementsWhateverItsLength) {
  // Twelve records fill the longer page exactly. Level 7 occurs nowhere in SetUp, so the filter
  // selects these records and no others.
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // Creator and owner swap between u1 and u2 from one record to the next: n1 has creator u1 and
    // owner u2, n2 the reverse. The full page therefore needs both users for both relations.
    store_->docs().Save(c_, project_, "open",
                 Doc(R"({"id":"n)" + n + R"(","name":"N)" + n + R"(","level":7,"creator":")" + (i % 2 ? "u1" : "u2") +
                     R"(","owner":")" + (i % 2 ? "u2" : "u1") + R"(","pump":"p1",)"
                     R"("pumpList":"[\"p1\",\"p2\"]","org":"[\"o1\"]"})"));
  }
  // The whole of "open" is granted this time, so u1 can fill the page of twelve as the root user
  // does.
  Login("u1", R"({"id":"u1","roles":[],"department":{},"departmentIDList":{"org":["o1"]},
      "nodeInUser":[{"tableId":"open","data":[],"all":true},{"tableId":"pumps","data":[],"all":true}]})");
  // Only the limit varies, so a difference in the number of statements can come only from the
  // length of the page.
  const auto page = [&](int limit) {
    return "open/d" + Q(R"({"limit":)" + std::to_string(limit) + R"(,"withCount":true,"filter":{"level":7},"project":{"level":1,
        "pump.name":1,"pumpList":1,"owner.name":1,"creator.name":1,"org":1}})");
  };
  // The root user skips the scope while u1 goes through it, so the work for permissions and edit
  // flags is counted as well.
  for (const char* user : {kRoot, "u1"}) {
    Get(page(3), user);  // the model's layout and the login context read once
    std::map<int, int> statements;
    for (int limit : {3, 12}) {
      Read r;
      statements[limit] = StatementsOf([&] { r = Get(page(limit), user); });
      ASSERT_EQ(r.status, 200) << user << " " << json::Marshal(r.body);
      // Makes sure that the two pages really differ in length before their counts are compared.
      ASSERT_EQ(r.body.as_array().size(), size_t(limit)) << user;
      // The total ignores the limit, so it is 12 for both pages.
      EXPECT_EQ(r.count, "12") << user;
      for (const auto& record : r.body.as_array()) {
        const json::object& o = record.as_object();
        // Relations still standing as plain ids would need no further reads, and equal counts
        // would then prove nothing.
        EXPECT_TRUE(o.at("pump").is_object() && o.at("owner").is_object() && o.at("creator").is_object())
            << user << json::Marshal(o);
      }
    }
    // Two empty logs would also be equal, so the log must first be shown to record something.
    EXPECT_GT(statements[3], 0) << user;
    EXPECT_EQ(statements[3], statements[12]) << user;
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordReadStatementTest);

}  // namespace
}  // namespace record::query
