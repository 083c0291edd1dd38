// The model routes and the model gRPC service over loopback, built as the service builds
// them, on every engine: relations, the token and body checks, and the order of the gRPC
// refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/testing/model_front_test_support.h"
#include "lib/cache/keys.h"
#include "lib/db/rules.h"
#include "lib/grpc/test_support.h"

namespace model {
namespace {

using testing::Doc;

// A list answer with its entries ordered by a key, as the stores give no order.
std::string Sorted(const std::string& body, const char* key) {
  // The body must be a list of objects that each hold a text under the key; anything else throws
  // and fails the test. The sorted list is written out again, so it can be compared with a literal
  // as one string.
  json::array list = json::Parse(body).as_array();
  std::sort(list.begin(), list.end(), [key](const json::value& a, const json::value& b) {
    return a.at(key).as_string() < b.at(key).as_string();
  });
  return json::Marshal(list);
}

class ModelFrontTest : public testing::FrontTest {
 protected:
  // parent (with fields, features and permissions), a department-type model, and a child
  // referring to the parent through two fields, to the department-type model and to a
  // model that does not exist.
  void SaveFamily() {
    // The only model with a "treeMark" field, which the treeMark narrowing relies on. Its features
    // and permission are there to show that the short lists leave them out.
    SaveModel(Doc(R"({"id":"parent","title":"Parent","function":["device"],
      "permission":{"view":{"permissionLimit":true}},
      "schema":{"properties":{"k":{"type":"string","treeMark":true}}}})"));
    // The feature "dataAuth" is what makes this model a department-type one for the noDept filter
    // and the department mappings.
    SaveModel(Doc(R"({"id":"dept","title":"Dept","function":["dataAuth"],"schema":{"properties":{}}})"));
    // Four relation fields but only two existing parents: "a" and "b" both lead to parent, "d"
    // leads to dept, and "g" names a model that is not stored.
    SaveModel(Doc(R"({"id":"child","title":"Child","schema":{"properties":{
      "a":{"type":"object","relate":{"id":"parent"}},
      "b":{"type":"object","relate":{"id":"parent"}},
      "d":{"type":"array","relate":{"id":"dept"}},
      "g":{"type":"object","relate":{"id":"gone"}}}}})"));
    SaveModel(Doc(R"({"id":"lonely","title":"Lonely","schema":{"properties":{"n":{"type":"string"}}}})"));
  }
};

TEST_P(ModelFrontTest, ChildAndParentListsHoldIDAndTitleOnly) {
  SaveFamily();
  auto children = Call("GET", "/core/t/schema/child/parent");
  ASSERT_EQ(children.status, 200) << children.body;
  // Compared as whole text, so an extra member such as "schema" or "permission" would fail. The
  // child refers to the parent twice and is still listed once.
  EXPECT_EQ(children.body, R"([{"id":"child","title":"Child"}])");

  auto parents = Call("GET", "/core/t/schema/parent/child");
  ASSERT_EQ(parents.status, 200) << parents.body;
  EXPECT_EQ(Sorted(parents.body, "id"), R"([{"id":"dept","title":"Dept"},{"id":"parent","title":"Parent"}])")
      << "one entry per parent, however many fields refer to it; a missing model is left out";

  // This model refers to none and none refers to it. Both directions must answer 200 with an empty
  // list, not an error or null.
  for (const char* path : {"/core/t/schema/child/lonely", "/core/t/schema/parent/lonely"}) {
    auto none = Call("GET", path);
    EXPECT_EQ(none.status, 200) << path;
    EXPECT_EQ(none.body, "[]") << path;
  }
}

TEST_P(ModelFrontTest, RelationSummariesNarrowByType) {
  SaveFamily();
  auto lonely = Call("GET", "/core/t/schema/relations/lonely");
  ASSERT_EQ(lonely.status, 200) << lonely.body;
  EXPECT_EQ(lonely.body, R"({"child":[],"parent":[],"relateKeys":[]})");

  // An absent or unknown type narrows nothing. "noDept" drops dept for its "dataAuth" feature, and
  // "treeMark" keeps only parent, whose field "k" carries the mark.
  struct Case {
    const char* type;
    std::vector<std::string> parents;
  } cases[] = {{"", {"dept", "parent"}}, {"other", {"dept", "parent"}}, {"noDept", {"parent"}}, {"treeMark", {"parent"}}};
  for (const auto& tc : cases) {
    auto r = Call("GET", std::string("/core/t/schema/relations/child?type=") + tc.type);
    ASSERT_EQ(r.status, 200) << tc.type << r.body;
    json::object summary = Doc(r.body);
    const json::array& parents = summary.at("parent").as_array();
    const json::array& keys = summary.at("relateKeys").as_array();
    // "parent" and "relateKeys" run in parallel: entry i of the keys is the child's field that
    // refers to entry i of the parents. A difference in length would pair fields with the wrong
    // models.
    ASSERT_EQ(parents.size(), keys.size()) << tc.type;
    std::vector<std::string> ids;
    for (size_t i = 0; i < parents.size(); ++i) {
      const std::string id(parents[i].at("id").as_string());
      ids.push_back(id);
      const std::string key(keys[i].as_string());
      // For dept only "d" can be the key. For parent either "a" or "b" is accepted, since both
      // fields refer to it and only one entry is given.
      EXPECT_TRUE(id == "dept" ? key == "d" : (key == "a" || key == "b")) << tc.type << ": " << id << " by " << key;
      EXPECT_TRUE(parents[i].as_object().contains("schema")) << tc.type;
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, tc.parents) << tc.type;
    // No model of the family refers to the child, so this side stays empty for each type.
    EXPECT_TRUE(summary.at("child").as_array().empty()) << tc.type;
  }

  // The type applies to the whole batch. The entry for lonely must equal the single route's answer
  // byte for byte, and child stays in parent's list because it is no department-type model.
  auto batch = Call("POST", "/core/t/schema/batch/relations?type=noDept", R"(["lonely","parent"])");
  ASSERT_EQ(batch.status, 200) << batch.body;
  json::array both = json::Parse(batch.body).as_array();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(json::Marshal(both[0]), lonely.body) << "in body order";
  ASSERT_EQ(both[1].at("child").as_array().size(), 1u);
  EXPECT_EQ(both[1].at("child").as_array()[0].at("id"), "child");

  auto empty = Call("POST", "/core/t/schema/batch/relations", "[]");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
}

TEST_P(ModelFrontTest, DepartmentMappingsPerListedModel) {
  SaveFamily();
  // The three ids cover the three outcomes: child maps the department model's id to its field,
  // {"dept":"d"}; lonely exists without such a field and gets an empty object; "nothing" is not
  // stored and gets no entry.
  auto r = Call("POST", "/core/t/schema/batch/deptmapping", R"(["child","lonely","nothing"])");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Sorted(r.body, "table"),
            R"([{"data":{"dept":"d"},"table":"child"},{"data":{},"table":"lonely"}])");

  auto none = Call("POST", "/core/t/schema/batch/deptmapping", R"(["nothing"])");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]");
}

TEST_P(ModelFrontTest, BodiesOfTheWrongShapeAre100020001) {
  // A valid root token is sent with each case, so a 400 can only come from the body and not from
  // the caller check.
  const std::string token = TokenOf(kRoot);
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"POST", "/core/t/schema/commands", R"({"ids":["m1"]})"},
      {"POST", "/core/t/schema/commands", R"(["m1",2])"},
      {"POST", "/core/t/schema/batch/relations", R"({"a":1})"},
      {"POST", "/core/t/schema/batch/deptmapping", R"("m1")"},
      {"POST", "/core/t/schema/batch/deptmapping", "[not json"},
      {"POST", "/core/t/schema", R"(["m1"])"},
      {"PUT", "/core/t/schema/m1", "17"},
      {"PATCH", "/core/t/schema/m1", "[]"},
      {"PATCH", "/core/t/schema/change/m1", "{"},
  };
  // The cases mix text that is no JSON with valid JSON of the wrong type, down to a single number
  // inside a list of ids. This test stores no m1, so the body has to be refused before the model
  // is looked up.
  for (const auto& tc : cases) {
    auto r = Call(tc.method, tc.path, tc.body, token);
    EXPECT_EQ(r.status, 400) << tc.method << " " << tc.path << " " << tc.body;
    EXPECT_NE(r.body.find("100020001"), std::string::npos) << tc.path << " " << r.body;
  }
}

TEST_P(ModelFrontTest, TokenRoutesAnswer401WithoutToken) {
  // The model exists, so a 401 on its paths cannot be a disguised "not found", and there is a
  // title that a wrongly accepted write would change.
  SaveModel(Doc(R"({"id":"m1","title":"M1","schema":{"properties":{}}})"));
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/core/t/schema", ""},
      {"GET", "/core/t/schema?query=%7B%22limit%22%3A5%7D", ""},
      {"GET", "/core/t/schema/m1", ""},
      {"POST", "/core/t/schema", R"({"id":"m2","title":"M2"})"},
      {"PUT", "/core/t/schema/m1", R"({"title":"X"})"},
      {"PATCH", "/core/t/schema/m1", R"({"title":"X"})"},
      {"PATCH", "/core/t/schema/change/m1", R"({"id":"m3"})"},
      {"DELETE", "/core/t/schema/m1", ""},
      {"GET", "/core/t/count", ""},
      {"GET", "/core/t/status/stats", ""},
  };
  for (const auto& tc : cases) {
    // Each route is called twice, without a token and then with a text that is no token; both have
    // to end in 401.
    auto r = Call(tc.method, tc.path, tc.body);
    EXPECT_EQ(r.status, 401) << tc.method << " " << tc.path << ": " << r.body;
    // The refusal must not give away how many models there are.
    EXPECT_FALSE(r.HasHeader("count")) << tc.path;
    auto forged = Call(tc.method, tc.path, tc.body, "not-a-token");
    EXPECT_EQ(forged.status, 401) << tc.method << " " << tc.path << ": " << forged.body;
  }
  // The three reads cover the writes of the table: m1 was neither renamed, replaced, moved nor
  // deleted, m3 did not come from the id change, and m2 was not created.
  EXPECT_EQ(store_->Get(c_, project_, "m1").Text("title"), "M1") << "nothing changed";
  EXPECT_EQ(store_->Get(c_, project_, "m3").Text("id"), "");
  EXPECT_EQ(store_->Get(c_, project_, "m2").Text("id"), "");

  // A project token of another project is no caller of this one.
  const std::string other = tokens_->GenerateToken({"project"}, project_ + "x", kRoot).GetAccessToken();
  // The token is genuine and made for the root user; only its project differs, so the project
  // alone causes the refusal.
  EXPECT_EQ(Call("GET", "/core/t/schema/m1", "", other).status, 401);
}

TEST_P(ModelFrontTest, BadQueryParameterIs400BeforeTheToken) {
  // Decoded, the queries are {not, [1] and {"limit":"x"}: broken JSON, a list in place of an
  // object, and a text as limit. They are sent without a token, so a 400 instead of a 401 proves
  // that the query is read first.
  for (const char* query : {"%7Bnot", "%5B1%5D", "%7B%22limit%22%3A%22x%22%7D"}) {
    auto r = Call("GET", std::string("/core/t/schema?query=") + query);
    EXPECT_EQ(r.status, 400) << query << ": " << r.body;
    EXPECT_FALSE(r.HasHeader("count")) << query;
  }
  for (const char* query : {"%7Bnot", "%5B1%5D"}) {
    // Sent with a valid token, so this shows only that the query is refused, not which check comes
    // first.
    auto r = Call("GET", std::string("/core/t/status/stats?query=") + query, "", TokenOf(kRoot));
    EXPECT_EQ(r.status, 400) << query << ": " << r.body;
  }
}

// A number no double holds is refused where it enters, naming its member, on every way in;
// an infinity already in the database (written by hand) reads as an empty value instead of
// breaking the reads.
TEST_P(ModelFrontTest, NumbersBeyondTheDoubleRangeAreRefusedAndStoredInfinityReadsAsNull) {
  SaveModel(Doc(R"({"id":"m1","title":"M1","order":3,"schema":{"properties":{}}})"));
  const std::string token = TokenOf(kRoot);
  // The largest double is about 1.8e308, so 1e400 is well-formed JSON with no finite value, and
  // the refusal can name its member. NaN and Infinity are no JSON at all; no member is known then,
  // and "field" is left empty.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* field;
  } cases[] = {
      {"POST", "/core/t/schema", R"({"id":"m2","title":"M2","order":1e400})", "order"},
      {"POST", "/core/t/schema", R"({"id":"m2","title":"M2","order":-1e400})", "order"},
      {"PATCH", "/core/t/schema/m1", R"({"schema":{"properties":{"n":{"type":"number","maximum":2E+999}}}})",
       "schema.properties.n.maximum"},
      {"PUT", "/core/t/schema/m1", R"({"title":"M1","order":NaN})", ""},
      {"PATCH", "/core/t/schema/m1", R"({"order":Infinity})", ""},
      {"PATCH", "/core/t/schema/m1", R"({"order":-Infinity})", ""},
      {"GET", "/core/t/schema?query=%7B%22limit%22%3A1e400%7D", "", "limit"},
      {"GET", "/core/t/schema?query=%7B%22limit%22%3ANaN%7D", "", ""},
  };
  for (const auto& tc : cases) {
    auto r = Call(tc.method, tc.path, tc.body, token);
    EXPECT_EQ(r.status, 400) << tc.method << " " << tc.path << " " << tc.body << ": " << r.body;
    // The answer names the offending member as a key of its own.
    if (*tc.field) { EXPECT_TRUE(json::Parse(r.body).as_object().contains(tc.field)) << tc.body << ": " << r.body; }
  }
  // Neither of the two POST cases left a model behind.
  EXPECT_EQ(store_->Get(c_, project_, "m2").Text("id"), "");

  using S = core::TableSchemaService::Stub;
  api::CreateRequest create;
  create.set_data(R"({"id":"m3","title":"M3","order":1e400})");
  api::QueryRequest query;
  query.set_query(R"({"limit":-1e400})");
  // A refusal may arrive as a failed gRPC status or as a reply whose own status is false; either
  // one counts. The method type is left open so that Create and Query can share the helper.
  const auto refused = [&](auto method, const auto& request) {
    api::Response reply;
    const grpc::Status status = rpc_test::Call(*served_->stub, method, request, reply, RootMeta());
    return !status.ok() || !reply.status();
  };
  EXPECT_TRUE(refused(&S::Create, create));
  EXPECT_TRUE(refused(&S::Query, query));
  EXPECT_EQ(store_->Get(c_, project_, "m3").Text("id"), "");

  // MariaDB's doubles cannot hold an infinity at all.
  if (dialect() == db::Dialect::kMySQL) return;
  const db::Rules& rules = db::RulesOf(dialect());
  // SQLite reads a literal beyond the double range as infinity, while PostgreSQL takes it as a
  // text cast to float8.
  const std::string inf = dialect() == db::Dialect::kSQLite ? "9e999" : "'Infinity'::float8";
  // Raw SQL goes around the number checks of the model logic, which would refuse this value. The
  // column name has to be quoted because ORDER is a reserved word in SQL.
  Raw().Exec({"UPDATE " + rules.QuotedTable(project_, "table") + " SET " + rules.QuoteIdent("order") + " = " + inf +
                  " WHERE id = ?",
              {std::string("m1")}});
  served_.reset();  // nothing cached in the process or in Redis
  // Both caches have to go, or the reads below could answer with the order 3 saved at the start
  // and never meet the infinity. The serving side is dropped before the key is deleted, so it
  // cannot fill the key again.
  redis_->Del({cache::GetKey({project_, "table"})});
  served_ = std::make_unique<testing::ServedModels>(client_, redis_, kRoot);
  auto one = AsRoot("GET", "/core/t/schema/m1");
  ASSERT_EQ(one.status, 200) << one.body;
  const json::object doc = json::Parse(one.body).as_object();
  // No answer can carry the infinity: the member reads as its column's empty value.
  EXPECT_TRUE(!doc.contains("order") || doc.at("order").is_null() || doc.at("order") == 0) << one.body;
  // The query decodes to {"project":{"order":1}}, so the list has to read the very column that
  // holds the infinity. Finding "m1" shows that the row is still listed and that its id comes
  // along unasked.
  auto list = AsRoot("GET", "/core/t/schema?query=%7B%22project%22%3A%7B%22order%22%3A1%7D%7D");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_NE(list.body.find("m1"), std::string::npos) << list.body;
}

// The refusals of the gRPC service come in a fixed order: the request body first, then
// the metadata, the token before the project, then the token's check.
TEST_P(ModelFrontTest, GrpcRefusalsInOrder) {
  const std::string token = TokenOf(kRoot);
  api::QueryRequest bad_query;
  bad_query.set_query("{not json");
  // Has an id but no data, and an empty text does not decode as a JSON object.
  api::UpdateRequest empty_update;
  empty_update.set_id("m1");
  api::CreateRequest list_create;
  list_create.set_data("[1]");
  api::GetOrDeleteRequest get;
  get.set_id("m1");
  core::GetDeviceRequest devices;
  // The driver is filled in, so the missing project is the only thing left to refuse.
  devices.set_driver("d1");
  using S = core::TableSchemaService::Stub;
  // Most calls pass empty metadata, with neither token nor project. Which error comes back then
  // tells which check ran first: a body error means that the body was decoded before the metadata
  // was looked at.
  struct Case {
    const char* name;
    std::function<api::Response()> call;
    const char* error;  // found in the reply's detail
  } cases[] = {
      {"query bytes first", [&] { return Rpc(&S::Query, bad_query, {}); }, "unmarshal query err,"},
      {"stats query bytes first", [&] { return Rpc(&S::StatsQuery, bad_query, {}); }, "unmarshal query err,"},
      {"update data first", [&] { return Rpc(&S::Update, empty_update, {}); }, ""},
      {"replace data first", [&] { return Rpc(&S::Replace, empty_update, {}); }, ""},
      {"create data must be an object", [&] { return Rpc(&S::Create, list_create, {}); }, "data is not a JSON object"},
      {"token before project", [&] { return Rpc(&S::Get, get, {}); }, "无Token认证信息"},
      {"token with project", [&] { return Rpc(&S::Delete, get, Meta("", project_)); }, "无Token认证信息"},
      {"project", [&] { return Rpc(&S::Get, get, Meta(token, "")); }, "无项目信息"},
      {"root methods need the project", [&] { return Rpc(&S::QueryDeviceByDriverAndGroup, devices, {}); },
       "无项目信息"},
      {"emulators need the project", [&] { return Rpc(&S::QueryEmulator, api::QueryRequest(), {}); }, "无项目信息"},
      {"commands check the token", [&] { return Rpc(&S::FindCommandByID, get, Meta("forged", project_)); },
       "100010001"},
  };
  for (const auto& tc : cases) {
    api::Response reply = tc.call();
    EXPECT_FALSE(reply.status()) << tc.name;
    EXPECT_TRUE(reply.result().empty()) << tc.name;
    // The expected text may sit in the detail, the info or the numeric code, so the three are
    // joined and searched as one.
    const std::string said = reply.detail() + " " + reply.info() + " " + std::to_string(reply.code());
    EXPECT_NE(said.find(tc.error), std::string::npos) << tc.name << ": " << said;
    // An empty text is found in any string, so the check above proves nothing for these cases.
    // What matters for them is that the refusal is not the missing-token one.
    if (std::string(tc.error).empty()) {
      EXPECT_EQ(said.find("无Token"), std::string::npos) << tc.name << ": decoded before the metadata: " << said;
    }
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelFrontTest);

}  // namespace
}  // namespace model
