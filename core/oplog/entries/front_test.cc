// The log routes through the service's own modules on loopback HTTP, over each engine and
// a real Redis: what each reader sees of an entry with its records, the rewrites that need
// an administrator, the entries a caller writes in its own name, and the type catalogue.
#include <gtest/gtest.h>

#include <set>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/factory.h"
#include "core/app/front_test_fixture.h"
#include "lib/testing/answer_code.h"
#include "lib/cache/login_info.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace oplog {
namespace {

// Serves the log modules and seeds the database and Redis directly. The four seeded entries each
// fall under a different visibility rule for an ordinary reader: a data filter, a table
// permission, the reader's own login, and none of these.
class LogFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // The seeding needs both the client and Redis, so set-up ends here, or after ConnectRedis,
    // when either is absent.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({});
    Serve({"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色", "数据权限", "操作日志"});

    // adm is an administrator through isSuper. The passwords share the prefix hash-, so one search
    // of an answer shows whether any of them got out. The user ghost and the model m2, named by an
    // entry below, are saved nowhere.
    Save(entity::UserSchema(), R"({"id":"adm","name":"adm","isSuper":true,"password":"hash-adm"})");
    Save(entity::UserSchema(), R"({"id":"bob","name":"bob","password":"hash-bob"})");
    Save(entity::UserSchema(), R"({"id":"cat","name":"cat","password":"hash-cat"})");
    Save(entity::TableSchema(), R"({"id":"m1","title":"泵站"})");
    // The record table of m1: any layout with an id and a name.
    const auto& records = entity::DeptSchema();
    std::vector<db::Record> rows{{records.ToEntity(json::Parse(R"({"id":"rec1","name":"一号泵"})").as_object()),
                                  &records.Table()}};
    // The record table has the model's id as its name, which is how the record rec1 of m1 is
    // found.
    client_->Save(c_, project_, "m1", &rows);

    // Has a user, model and record that exist beside a report that does not, so a single read
    // shows both found and missing references.
    Save(entity::LogSchema(), R"({"id":"e-filter","type":"表记录修改","remoteAddr":"1.1.1.1","user":{"id":"bob"},
        "table":{"id":"m1"},"tableData":{"id":"rec1"},"report":{"id":"rep-gone"},"warning":{"id":"w1"}})");
    // Its needPermission equals the permission put in cat's login context; its user, model and
    // record do not exist.
    Save(entity::LogSchema(), R"({"id":"e-perm","type":"表记录修改","remoteAddr":"1.1.1.1","user":{"id":"ghost"},
        "table":{"id":"m2"},"tableData":{"id":"r9"},"needPermission":"m2.view"})");
    Save(entity::LogSchema(), R"({"id":"e-plain","type":"登录成功","remoteAddr":"1.1.1.1","user":{"id":"cat"}})");
    // Its record is not in bob's data filter and it names no permission, so neither bob nor cat
    // may see it. Its model exists while the record does not.
    Save(entity::LogSchema(), R"({"id":"e-hidden","type":"表记录删除","remoteAddr":"1.1.1.1","user":{"id":"adm"},
        "table":{"id":"m1"},"tableData":{"id":"rec-gone"}})");

    // The login contexts: bob's data filter names rec1 of m1, cat holds the table
    // permission of m2.
    cache::SetLogin(c_, *redis_, project_, "bob",
                    json::Parse(R"({"id":"bob","nodeInUser":[{"tableId":"m1","data":["rec1"],"all":false}]})"));
    cache::SetLogin(c_, *redis_, project_, "cat", json::Parse(R"({"id":"cat","tableFilterPermission":["m2.view"]})"));
  }
  void TearDown() override {
    // The login contexts sit in Redis under a key of the project and would outlast the test.
    // redis_ is null when set-up ended early.
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    FrontTest::TearDown();
  }

  void Save(const entity::Schema& kind, std::string_view doc) { SaveDocs(kind, {doc}); }

  // The log's routes are mostly reads: the user comes before the body here.
  http_test::Reply Call(const std::string& method, const std::string& path, const std::string& user,
                        std::string body = "") {
    return FrontTest::Call(method, path, std::move(body), user);
  }
  // Reads the row straight from the database, so what the routes hide or attach plays no part;
  // none when no row has the id.
  std::optional<json::object> Stored(const std::string& id) {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    client_->FindFilter(c_, project_, "log", std::move(q), &h);
    if (h.rows.empty()) return std::nullopt;
    return entity::LogSchema().FromEntity(h.rows.front());
  }

};

TEST_P(LogFrontTest, EachReaderSeesTheEntriesItMay) {
  const std::set<std::string> all{"e-filter", "e-perm", "e-plain", "e-hidden"};
  struct Case {
    const char* user;
    std::set<std::string> visible;
  };
  const Case cases[] = {
      {"root", all},
      {"adm", all},
      {"bob", {"e-filter"}},           // through the data filter; cat's login is not his
      {"cat", {"e-perm", "e-plain"}},  // through the table permission, and his own login
  };
  for (const Case& tc : cases) {
    // Each user reads each entry, sixteen pairs, so an entry shown to too many readers fails as
    // surely as one wrongly hidden.
    for (const std::string& id : all) {
      SCOPED_TRACE(std::string(tc.user) + " reads " + id);
      const auto r = Call("GET", "/core/log/" + id, tc.user);
      // The status is 200 either way; the body alone tells a hidden entry from a visible one.
      ASSERT_EQ(r.status, 200) << r.body;
      if (tc.visible.count(id)) {
        EXPECT_EQ(json::Parse(r.body).at("id"), json::value(id));
      } else {
        EXPECT_EQ(json::Parse(r.body), json::object()) << "an entry the reader may not see is an empty document";
      }
    }
  }
}

TEST_P(LogFrontTest, AnEntryReadsWithItsRecords) {
  const json::value entry = json::Parse(Call("GET", "/core/log/e-filter", "root").body);
  SCOPED_TRACE(json::Marshal(entry));
  EXPECT_EQ(entry.at("table").at("title"), "泵站");
  EXPECT_EQ(entry.at("tableData").at("name"), "一号泵");
  EXPECT_EQ(entry.at("user").at("name"), "bob");
  EXPECT_EQ(json::Marshal(entry).find("hash-"), std::string::npos) << "no password hash reaches a reader";
  EXPECT_EQ(entry.at("report"), json::Parse(R"({"id":"rep-gone"})")) << "a report that is gone is its id alone";
  EXPECT_EQ(entry.at("warning").at("id"), "w1") << "without the warning service: the id alone";

  // Here the model m1 exists and the record does not, while e-perm below lacks the model as well:
  // two ways to the same absent tableData.
  const json::value gone = json::Parse(Call("GET", "/core/log/e-hidden", "root").body);
  EXPECT_FALSE(gone.as_object().contains("tableData")) << "a deleted record reads as none";
  const json::value ghost = json::Parse(Call("GET", "/core/log/e-perm", "root").body);
  EXPECT_FALSE(ghost.at("user").as_object().contains("name")) << "a deleted user reads as an empty record";
  EXPECT_FALSE(ghost.as_object().contains("tableData")) << "a model that is gone reads with no record";

  // An id without an entry is an error with a code, unlike a hidden entry, which answers 200 and
  // an empty document.
  const auto missing = Call("GET", "/core/log/nope", "root");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(http_test::AnswerCode(missing), 120050015);
}

TEST_P(LogFrontTest, RewritesNeedAnAdministrator) {
  struct Case {
    const char* method;
    const char* id;
    const char* user;
    int status;
    int64_t code;
  };
  // A caller who is no administrator, or sends no token, gets 401 for each method. For an unknown
  // id the methods part: PATCH still succeeds, while PUT and DELETE fail with the same code as a
  // read. A code of 0 means that none is checked.
  const Case cases[] = {
      {"PATCH", "e-plain", "bob", 401, 0}, {"PUT", "e-plain", "bob", 401, 0}, {"DELETE", "e-plain", "cat", 401, 0},
      {"PATCH", "e-plain", "", 401, 0},
      {"PATCH", "nope", "adm", 200, 0},  // an unknown entry changes nothing
      {"PUT", "nope", "adm", 400, 120050015}, {"DELETE", "nope", "root", 400, 120050015},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.id + " by " + tc.user);
    const auto r = Call(tc.method, std::string("/core/log/") + tc.id, tc.user, R"({"message":"rewritten"})");
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.code) {
      EXPECT_EQ(http_test::AnswerCode(r), tc.code);
    }
  }
  // Has to come before the accepted rewrites, which change and then delete e-plain.
  EXPECT_FALSE(Stored("e-plain")->contains("message")) << "refused rewrites changed nothing";
  // The PATCH that answered 200 for an unknown id did not insert a row either.
  EXPECT_FALSE(Stored("nope"));

  ASSERT_EQ(Call("PATCH", "/core/log/e-plain", "adm", R"({"message":"checked"})").status, 200);
  EXPECT_EQ(Stored("e-plain")->at("message"), "checked");
  EXPECT_EQ(Stored("e-plain")->at("type"), "登录成功") << "PATCH writes only what it sets";
  // This document leaves out message, so the value written by the PATCH above must be gone
  // afterwards.
  ASSERT_EQ(Call("PUT", "/core/log/e-plain", "adm", R"({"type":"用户登出","remoteAddr":"2.2.2.2"})").status, 200);
  EXPECT_FALSE(Stored("e-plain")->contains("message")) << "PUT writes every column";
  ASSERT_EQ(Call("DELETE", "/core/log/e-plain", "adm").status, 200);
  EXPECT_FALSE(Stored("e-plain"));
}

TEST_P(LogFrontTest, ACallerWritesEntriesInItsOwnName) {
  // Names another user and a past time. Both posts send this same text, so the difference in what
  // is stored comes from the caller alone.
  const std::string forged = R"({"type":"操作记录","user":{"id":"adm"},"time":"2001-01-01T00:00:00Z"})";
  const auto by_bob = Call("POST", "/core/log", "bob", forged);
  ASSERT_EQ(by_bob.status, 200) << by_bob.body;
  const auto stored = Stored(std::string(json::Parse(by_bob.body).at("InsertedID").as_string()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("user").at("id"), "bob") << "an ordinary caller cannot name another user";
  EXPECT_NE(std::string(stored->at("time").as_string()).substr(0, 4), "2001") << "nor a time of its own";
  // No message was sent; the stored one equals the type's text.
  EXPECT_EQ(stored->at("message"), "操作记录");

  const auto by_root = Call("POST", "/core/log", "root", forged);
  ASSERT_EQ(by_root.status, 200) << by_root.body;
  const auto kept = Stored(std::string(json::Parse(by_root.body).at("InsertedID").as_string()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("user").at("id"), "adm") << "the service's own identity writes for others";
}

TEST_P(LogFrontTest, TheTypeCatalogueNeedsNoToken) {
  http_test::Options o;
  const auto r = http_test::Fetch("GET", served_->http->Url("/core/log/type"), o);
  ASSERT_EQ(r.status, 200) << r.body;
  const json::value catalogue = json::Parse(r.body);
  const json::array& groups = catalogue.at("data").as_array();
  // Counts the groups and then their direct children: 30 groups and 95 children make 125.
  size_t entries = groups.size();
  for (const auto& g : groups) {
    if (const auto* children = g.as_object().if_contains("children")) entries += children->as_array().size();
  }
  EXPECT_EQ(groups.size(), 30u);
  EXPECT_EQ(entries, 125u);
  // Pins a position as well as the totals, so a reordered catalogue can fail too.
  EXPECT_EQ(groups[11].at("value"), "数据分析Outer");
}

// The ids of a list answer, in the answer's order.
std::vector<std::string> IdsOf(const json::value& list) {
  std::vector<std::string> ids;
  for (const auto& e : list.as_array()) ids.emplace_back(e.at("id").as_string());
  return ids;
}

// Each case is one list request. The reader's restriction is joined to the caller's filter, so a
// filter can narrow what the reader sees but not widen it.
TEST_P(LogFrontTest, TheListAnswersWhatTheReaderMaySeeAndRefusesWhatItCannotEvaluate) {
  // These two match the same text search and differ in type, which shows whether the type
  // condition survives the search. The text is in dataTmpName, which a $regex on data reaches.
  Save(entity::LogSchema(), R"({"id":"e-search","type":"表记录修改","dataTmpName":"一号泵站","user":{"id":"cat"}})");
  Save(entity::LogSchema(), R"({"id":"e-search2","type":"表修改","dataTmpName":"一号泵站","user":{"id":"cat"}})");
  // Neither of these has a user, a record or a permission, so root and adm see them while bob and
  // cat do not. The times make e-new the latest of its type.
  Save(entity::LogSchema(), R"({"id":"e-old","type":"巡检记录","time":"2024-01-01T00:00:00Z"})");
  Save(entity::LogSchema(), R"({"id":"e-new","type":"巡检记录","time":"2024-06-01T00:00:00Z"})");
  using Ids = std::vector<std::string>;
  // In id order, as the added sort gives it; IdsOf keeps the answer's order, so the comparison
  // checks the sorting too.
  const Ids every{"e-filter", "e-hidden", "e-new", "e-old", "e-perm", "e-plain", "e-search", "e-search2"};
  struct Case {
    const char* user;
    const char* option;  // "sort" {"id": 1} and "withCount" are added
    Ids ids;
    int status = 200;
  };
  // cat asks for tableId m1 or 登录成功: e-filter matches the first but is outside his view, so
  // e-plain alone is left, and bob's similar query leaves nothing. With distinct, the latest 巡检记录
  // is e-new, so a filter on e-old finds nothing. The department d1 has no records: alone it
  // empties the list, while under $or the 登录成功 branch still gives e-plain.
  const Case cases[] = {
      {"root", "{}", every},
      {"adm", "{}", every},
      // His record filter; of the entries without record only his own.
      {"bob", "{}", {"e-filter"}},
      {"cat", "{}", {"e-perm", "e-plain", "e-search", "e-search2"}},  // his table permission, his own
      {"root", R"({"filter":{"type":"表记录修改"}})", {"e-filter", "e-perm", "e-search"}},
      // A text search keeps the caller's other conditions.
      {"root", R"({"filter":{"data":{"$regex":"泵站"},"type":"表记录修改"}})", {"e-search"}},
      {"root", R"({"filter":{"userId":"bob"}})", {"e-filter"}},
      {"root", R"({"filter":{"$or":[{"userId":{"$in":["bob"]}},{"type":"登录成功"}]}})", {"e-filter", "e-plain"}},
      {"cat", R"({"filter":{"$or":[{"tableId":"m1"},{"type":"登录成功"}]}})", {"e-plain"}},
      {"bob", R"({"filter":{"$or":[{"tableId":"m2"},{"type":"登录成功"}]}})", {}},
      // The latest entry of each value; an older one never stands in for it.
      {"root", R"({"distinct":{"type":1},"filter":{"type":"巡检记录"}})", {"e-new"}},
      {"root", R"({"distinct":{"type":1},"filter":{"id":"e-old"}})", {}},
      // A department naming no records empties the selection, or only its own alternative.
      {"root", R"({"filter":{"departmentId":"d1"}})", {}},
      {"root", R"({"filter":{"$or":[{"departmentId":"d1"},{"type":"登录成功"}]}})", {"e-plain"}},
      // Conditions and groupings the log cannot evaluate, before any entry is read.
      {"root", R"({"filter":{"data.name":"无此名"}})", {}},  // inside the content's JSON
      {"root", R"({"filter":{"userId":7}})", {}, 400},
      {"root", R"({"filter":{"modelId":"m1"}})", {}, 400},
      {"root", R"({"filter":{"user.name":"bob"}})", {}, 400},
      {"root", R"({"filter":{"nope":1}})", {}, 400},
      {"root", R"({"filter":{"$or":{"type":"x"}}})", {}, 400},
      {"root", R"({"filter":{"departmentId":{"$nin":["d1"]}}})", {}, 400},
      {"root", R"({"filter":{"departmentId":7}})", {}, 400},
      {"root", R"({"distinct":{"nope":1}})", {}, 400},
      {"root", R"({"groupBy":{"type":"$nope"}})", {}, 400},
      {"root", R"({"groupBy":{"type":"$type"},"groupFields":{"n":{"$sum":1}}})", {}, 400},
      {"root", R"j({"groupBy":{"type":"$type"},"project":{"max(time)":1}})j", {}, 400},
      {"", "{}", {}, 401},
  };
  for (const Case& tc : cases) {
    json::object option = json::Parse(tc.option).as_object();
    // Fixes the order, so that both engines must give the same list.
    option["sort"] = {{"id", 1}};
    option["withCount"] = true;
    SCOPED_TRACE(std::string(tc.user) + " " + json::Marshal(option));
    const auto r = Call("GET", "/core/log" + http_test::QueryParam(json::Marshal(option)), tc.user);
    ASSERT_EQ(r.status, tc.status) << r.body;
    if (tc.status != 200) continue;
    EXPECT_EQ(IdsOf(json::Parse(r.body)), tc.ids);
    // No case pages its result, so the count equals the number of ids; with a limit the two could
    // differ.
    EXPECT_EQ(r.Header("count"), std::to_string(tc.ids.size()));
  }
  // A bad option is refused before the token is read.
  const auto bad = Call("GET", "/core/log?query=%7Bnot", "");
  // The query decodes to "{not" and no token is sent; had the token been read first, the answer
  // would be 401.
  EXPECT_EQ(bad.status, 400) << bad.body;

  // The grouped read answers plain rows.
  const auto grouped = Call("GET",
                            "/core/log" + http_test::QueryParam(R"({"filter":{"type":"巡检记录"},"groupBy":{"type":"$type"},
                                "groupFields":{"time":{"$max":"$time"}}})"),
                            "root");
  ASSERT_EQ(grouped.status, 200) << grouped.body;
  // e-old and e-new share one type, so the two entries fold into one row.
  ASSERT_EQ(json::Parse(grouped.body).as_array().size(), 1u) << grouped.body;
  EXPECT_EQ(json::Parse(grouped.body).at(0).at("type"), "巡检记录");
}

TEST_P(LogFrontTest, TheListAttachesTheRecordsItsProjectionNames) {
  // The user, model and record of e-filter exist and those of e-perm do not, so one list shows
  // that missing records leave the entry itself, and its neighbour, in place.
  const auto r = Call("GET",
                      "/core/log" + http_test::QueryParam(R"({"sort":{"id":1},"filter":{"id":{"$in":["e-filter","e-perm"]}},
                          "project":{"user.name":1,"user.department":1,"table.title":1,"tableData.name":1,"type":1}})"),
                      "root");
  ASSERT_EQ(r.status, 200) << r.body;
  SCOPED_TRACE(r.body);
  EXPECT_EQ(r.body.find("hash-"), std::string::npos) << "no password reaches a reader";
  const auto secret = Call("GET", "/core/log" + http_test::QueryParam(R"({"project":{"user.password":1}})"), "root");
  EXPECT_EQ(secret.status, 400) << "a projection naming a secret is refused";
  const json::value list = json::Parse(r.body);
  ASSERT_EQ(IdsOf(list), (std::vector<std::string>{"e-filter", "e-perm"}));
  const json::value& found = list.at(0);
  EXPECT_EQ(found.at("user").at("name"), "bob");
  EXPECT_EQ(found.at("table").at("title"), "泵站");
  EXPECT_EQ(found.at("tableData").at("name"), "一号泵");
  EXPECT_EQ(found.at("type"), "表记录修改");
  EXPECT_FALSE(found.as_object().contains("remoteAddr")) << "only the projected columns";
  const json::value& orphan = list.at(1);
  EXPECT_FALSE(orphan.as_object().contains("tableData")) << "a model without a record table gives no record";
  EXPECT_FALSE(orphan.at("user").as_object().contains("name")) << "a user that is gone stays its id";

  // Without a projection: the ids alone; "withoutBody": the count alone.
  const json::value bare = json::Parse(Call("GET", "/core/log" + http_test::QueryParam(R"({"filter":{"id":"e-plain"}})"), "root").body);
  EXPECT_EQ(json::Marshal(bare.at(0).at("id")), "\"e-plain\"");
  // The stored entry has a type, but no projection asked for it.
  EXPECT_FALSE(bare.at(0).as_object().contains("type"));
  // bob may see one of the four entries, e-filter, so the count follows his restriction even when
  // no body is wanted.
  const auto counted = Call("GET", "/core/log" + http_test::QueryParam(R"({"withoutBody":true})"), "bob");
  ASSERT_EQ(counted.status, 200) << counted.body;
  EXPECT_EQ(counted.Header("count"), "1");
  EXPECT_EQ(json::Parse(counted.body), json::array());
}

TEST_P(LogFrontTest, TheExportRouteAnswersAFileAndLogsItself) {
  const auto r = Call("GET", "/core/log/export/excel" + http_test::QueryParam(R"({"project":{"time":1,"type":1}})"), "bob");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.Header("content-disposition").rfind("attachment; filename=", 0), 0u);
  // An xlsx workbook is a zip archive, and those begin with PK; a read by id would have answered
  // JSON.
  EXPECT_EQ(r.body.substr(0, 2), "PK") << "a workbook, not the entry with the id \"export\"";
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size())) << "sent from its staged file";
  // Read as root, since the question is what was recorded, not what bob may see.
  const auto own = Call("GET", "/core/log" + http_test::QueryParam(R"({"filter":{"type":"导出操作日志"},"project":{"diff":1,"user":1}})"), "root");
  ASSERT_EQ(json::Parse(own.body).as_array().size(), 1u) << own.body;
  const std::string diff(json::Parse(own.body).at(0).at("diff").as_string());
  EXPECT_NE(diff.find("成功"), std::string::npos) << diff;
  EXPECT_NE(diff.find("needPermission"), std::string::npos) << "the reader's restriction shows in the filter: " << diff;
  EXPECT_EQ(Call("GET", "/core/log/export/excel", "").status, 401);
}

TEST_P(LogFrontTest, LogServiceOverGrpc) {
  auto stub = core::LogService::NewStub(served_->channel);
  // Builds the call's metadata; the token and the project can each be left out, so a failure case
  // can lack just one of them.
  const auto meta = [&](const std::string& user, bool project) {
    rpc_test::Metadata md;
    if (!user.empty()) md.emplace("authorization", served_->TokenOf(project_, user));
    if (project) md.emplace("x-request-project", project_);
    return md;
  };
  api::CreateRequest create;
  create.set_data(R"({"type":"操作记录"})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Create, create, reply, meta("root", true)).ok());
  // The RPC itself can succeed while the reply reports a failure, so both are checked.
  ASSERT_TRUE(reply.status()) << reply.info();
  const std::string id(json::Parse(reply.result()).at("id").as_string());
  EXPECT_EQ(Stored(id)->at("user").at("id"), "root") << "an entry without user is the root user's";

  // The same request goes out as cat, as bob and in two failure cases below; what changes is the
  // metadata.
  api::QueryRequest q;
  q.set_query(R"({"filter":{"type":"登录成功"},"withCount":true})");
  ASSERT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Query, q, reply, meta("cat", true)).ok());
  ASSERT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(IdsOf(json::Parse(reply.result())), std::vector<std::string>{"e-plain"}) << "his own login";
  EXPECT_EQ(reply.count(), 1);
  ASSERT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Query, q, reply, meta("bob", true)).ok());
  EXPECT_EQ(IdsOf(json::Parse(reply.result())), std::vector<std::string>{}) << "not another user's login";
  api::GetOrDeleteRequest get;
  get.set_id("e-perm");
  ASSERT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Get, get, reply, meta("bob", true)).ok());
  EXPECT_EQ(reply.result(), "{}") << "an entry the reader may not see";

  api::QueryRequest bad;
  bad.set_query("{not json");
  // The malformed query goes out without token or project and still reports the parse error, so
  // parsing comes before both checks. The other two rows each lack one item.
  const struct {
    const api::QueryRequest* request;
    rpc_test::Metadata md;
    const char* message;
  } failures[] = {
      {&bad, {}, "unmarshal query err,"},
      {&q, meta("", true), "无Token认证信息"},
      {&q, meta("bob", false), "无项目信息"},
  };
  for (const auto& f : failures) {
    api::Response failed;
    const grpc::Status s = rpc_test::Call(*stub, &core::LogService::Stub::Query, *f.request, failed, f.md);
    // A refusal may arrive as an RPC error or inside a reply, so the text is taken from whichever
    // carries it.
    const std::string text = s.ok() ? failed.info() : s.error_message();
    EXPECT_NE(text.find(f.message), std::string::npos) << text;
  }
}

// Runs each TEST_P above once per engine, with the engine's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, LogFrontTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace oplog
