// The route table of a model's records over HTTP on every engine, with the service's own
// modules and real Redis: each route on its main path with its answer shape, the fixed
// segments that win over a record id, the token every route needs, the department and
// warning filters, the data points as the caller may see them, and the import.
#include <gtest/gtest.h>

#include <mutex>

#include "core/record/import/logic.h"
#include "core/record/front_test_support.h"
#include "core/app/testing/record_query_front_test_support.h"

namespace record {
namespace {

using record::write::testing::Doc;

using testing::kAreas;
using testing::kPumps;

class RecordRoutesTest : public query::testing::ReadFrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    for (const char* m : {kPumps, kAreas}) SaveModel(Doc(m));
    SaveUser(kRoot);
    SaveUser("u1");
    SaveUser("u2");
    // Records whose ids are the fixed segments of the routes.
    Save("pumps", {R"({"id":"p1","name":"P1","creator":"u1"})", R"({"id":"checkAdd","name":"C","creator":"u1"})",
                   R"({"id":"archive","name":"A","creator":"u1"})", R"({"id":"many","name":"M","creator":"u1"})",
                   R"({"id":"drop","name":"D","creator":"u1"})"});
    Save("areas", {R"({"id":"a1","name":"North","tableSetting":"[{\"id\":\"pumps\"}]"})"});
    Login("u1", R"({"id":"u1","roles":[],"department":{},"nodeInUser":[{"tableId":"pumps","data":[],"all":true}],
        "warnFilter":[{"tableId":"pumps","data":["p1"],"all":false}]})");
    Login("u2", R"({"id":"u2","roles":[],"department":{},"nodeInUser":[]})");
  }

  // A request with the project and the body's type, and a token only when a user is named.
  http_test::Reply Send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& user, const std::string& type = "application/json") {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: " + type};
    if (!user.empty()) o.headers.push_back("Authorization: Bearer " + TokenOf(user));
    o.body = body;
    return http_test::Fetch(method, http_->Url(path), o);
  }
  bool Stored(const std::string& id) { return !FrontTest::Stored("pumps", id).empty(); }
};

TEST_P(RecordRoutesTest, FixedSegmentsWinOverTheRecordId) {
  const Read check = Get("pumps/d/checkAdd");
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.count, "0");
  EXPECT_EQ(json::Marshal(check.body), R"({"addPermission":true})");

  // The archive read sends the caller on to the record list with the archive flag; the
  // model id stays one path segment and no line break reaches the header.
  const std::vector<std::pair<std::string, std::string>> redirects = {
      {"pumps/d/archive", "/rest/core/t/pumps/d?archive=true&query="},
      {"pumps/d/archive?query=%7B%22a%22%3A%22b%20c%22%7D", "/rest/core/t/pumps/d?archive=true&query=%7B%22a%22%3A%22b+c%22%7D"},
      {"p%0D%0ASet-Cookie:x/d/archive", "/rest/core/t/p%0D%0ASet-Cookie%3Ax/d?archive=true&query="},
  };
  for (const auto& [path, target] : redirects) {
    auto archive = Call("GET", "/core/t/" + path, "", "u1");
    EXPECT_EQ(archive.status, 302) << path << " " << archive.body;
    EXPECT_EQ(archive.Header("location"), target) << path;
  }

  const Read tags = Get("pumps/d/tag/p1");
  ASSERT_EQ(tags.status, 200) << json::Marshal(tags.body);
  ASSERT_TRUE(tags.body.is_array());
  EXPECT_EQ(tags.count, std::to_string(tags.body.as_array().size()));
  EXPECT_EQ(json::Marshal(tags.body), R"([{"id":"flow","name":"Flow"}])");  // the metric field

  const Read commands = Get("pumps/d/command/p1");
  ASSERT_EQ(commands.status, 200);
  EXPECT_TRUE(commands.body.is_array()) << json::Marshal(commands.body);

  EXPECT_EQ(Get("pumps/d/p1").body.as_object().at("name"), json::value("P1"));

  auto many = Call("DELETE", "/core/t/pumps/d/many?query=" + http::QueryEscape(R"({"id":"nothing"})"), "");
  EXPECT_EQ(many.body, R"({"count":0})");
  EXPECT_EQ(many.Header("count"), "0");
  EXPECT_EQ(Call("DELETE", "/core/t/pumps/d/drop", "").body, R"({"status":"OK"})");
  for (const char* id : {"checkAdd", "archive", "many", "drop", "p1"}) EXPECT_TRUE(Stored(id)) << id;

  // The record routes still reach such ids where no fixed segment stands in the way.
  EXPECT_EQ(Call("DELETE", "/core/t/pumps/d/checkAdd", "").status, 200);
  EXPECT_FALSE(Stored("checkAdd"));
}

TEST_P(RecordRoutesTest, EveryRouteNeedsAToken) {
  // Each with a body its handler reads before the token.
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } routes[] = {
      {"GET", "/core/t/warningfilter", ""},
      {"POST", "/core/t/dept", R"({"data":[]})"},
      {"GET", "/core/t/pumps/d", ""},
      {"GET", "/core/t/pumps/d/p1", ""},
      {"GET", "/core/t/pumps/d/checkAdd", ""},
      {"GET", "/core/t/pumps/d/archive", ""},
      {"POST", "/core/t/pumps/d", "{}"},
      {"POST", "/core/t/pumps/d/many", "[]"},
      {"POST", "/core/t/pumps/d/import/excel/true/false", ""},
      {"PUT", "/core/t/pumps/d/p1", "{}"},
      {"DELETE", "/core/t/pumps/d/p1", ""},
      {"DELETE", "/core/t/pumps/d/many", ""},
      {"DELETE", "/core/t/pumps/d/drop", ""},
      {"GET", "/core/t/pumps/d/tag/p1", ""},
      {"GET", "/core/t/pumps/d/command/p1", ""},
      {"POST", "/core/t/pumps/d/tags", "[]"},
      {"PATCH", "/core/t/pumps/d/p1", "{}"},
      {"PATCH", "/core/t/pumps/d/many?query=%7B%7D", "{}"},
      {"PATCH", "/core/t/pumps/d/change/p9", "{}"},
  };
  for (const auto& r : routes) {
    EXPECT_EQ(Send(r.method, r.path, r.body, "").status, 401) << r.method << " " << r.path;
  }
  EXPECT_TRUE(Stored("p1"));
}

TEST_P(RecordRoutesTest, DepartmentAndWarningFilters) {
  const struct {
    const char* body;
    long status;
    const char* want;  // the answer, or a text it holds
  } cases[] = {
      {R"({"table":"areas","data":["a1"]})", 200, R"([{"all":true,"data":null,"tableId":"pumps"}])"},
      {R"({"table":"areas","data":["nobody"]})", 200, "[]"},
      // An empty or numeric table takes the older lookup over the built-in departments.
      {R"({"table":"","data":["d1"]})", 200, "[]"},
      {R"({"table":7,"data":["d1"]})", 200, "[]"},
      {R"({"table":"areas","data":"a1"})", 400, "未传入需要过滤的部门ID"},
      {R"({"table":"areas"})", 400, "未传入需要过滤的部门ID"},
  };
  for (const auto& c : cases) {
    auto r = Call("POST", "/core/t/dept", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.want) << c.body;
    } else {
      EXPECT_NE(r.body.find(c.want), std::string::npos) << c.body << " " << r.body;
    }
  }
  EXPECT_EQ(Call("GET", "/core/t/warningfilter", "", "u1").body, R"([{"all":false,"data":["p1"],"tableId":"pumps"}])");
  EXPECT_EQ(Call("GET", "/core/t/warningfilter", "", "u2").body, "[]");
}

// The data points of an asset are read as the caller: one the caller may not view has
// none, and the service's own callers read as the root user.
// As shipped (release mode) the handlers' own refusals keep their texts: only a library's
// text is masked.
class RecordRoutesReleaseTest : public RecordRoutesTest {
 protected:
  void SetUp() override {
    run_mode_ = "release";
    RecordRoutesTest::SetUp();
  }
};

TEST_P(RecordRoutesReleaseTest, RefusalsCarryTheirTexts) {
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int64_t code;
    const char* text;
  } cases[] = {
      {"POST", "/core/t/dept", R"({"table":"areas"})", 400, "未传入需要过滤的部门ID"},
      {"POST", "/core/t/dept", R"({"table":"areas","data":"a1"})", 400, "未传入需要过滤的部门ID"},
      {"POST", "/core/t/pumps/d", R"({"id":"p1","name":"again"})", 120010005, "编号[p1]已被占用"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << r.body;
    EXPECT_EQ(CodeIn(r), c.code) << r.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path << " " << r.body;
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordRoutesReleaseTest);

TEST_P(RecordRoutesTest, DataPointsAsTheCallerMayViewThem) {
  EXPECT_EQ(Get("pumps/d/tag/p1", "u1").body.as_array().size(), 1u);
  const Read hidden = Get("pumps/d/tag/p1", "u2");
  EXPECT_EQ(hidden.status, 200);
  EXPECT_EQ(json::Marshal(hidden.body), "[]");
  EXPECT_EQ(hidden.count, "0");
  EXPECT_EQ(json::Marshal(Get("pumps/d/command/p1", "u2").body), "[]");

  auto mine = json::Parse(Call("POST", "/core/t/pumps/d/tags", R"(["p1",7])", "u1").body);
  ASSERT_TRUE(mine.is_object()) << json::Marshal(mine);
  EXPECT_EQ(mine.as_object().at("p1").as_array().size(), 1u);
  EXPECT_EQ(json::Marshal(mine.as_object().at("7")), "[]");
  auto theirs = json::Parse(Call("POST", "/core/t/pumps/d/tags", R"(["p1"])", "u2").body);
  EXPECT_EQ(json::Marshal(theirs), R"({"p1":[]})");
  EXPECT_EQ(Call("POST", "/core/t/pumps/d/tags", R"({"id":"p1"})", "u1").status, 400);
  EXPECT_EQ(Get("pumps/d/tag/p1" + Q("{not json"), "u1").status, 400);
}

TEST_P(RecordRoutesTest, ImportAnswers501WhileNoImporterIsBound) {
  const std::string body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.xlsx\"\r\n\r\nPK\r\n--b0undary--\r\n";
  auto r = Send("POST", "/core/t/pumps/d/import/excel/true/false", body, kRoot,
                "multipart/form-data; boundary=b0undary");
  EXPECT_EQ(r.status, 501) << r.body;
  EXPECT_EQ(CodeIn(r), 501);
}

// The importer's double: what the front hands over.
class RecordedImporter : public import::logic::Importer {
 public:
  json::object ImportExcel(const ctx::Context&, const import::logic::ImportParam& in) const override {
    std::lock_guard lock(mu_);
    calls.push_back(in);
    // The file is the request's: what it held is taken while the call lasts.
    files.emplace_back(in.file->filename, in.file->ReadAll());
    calls.back().file = nullptr;
    return json::object{{"successCount", 1}, {"failCount", 0}, {"failList", json::array()}};
  }
  mutable std::vector<import::logic::ImportParam> calls;
  mutable std::vector<std::pair<std::string, std::string>> files;  // name and content

 private:
  mutable std::mutex mu_;
};

class RecordImportTest : public RecordRoutesTest {
 protected:
  void OfferBeforeModules(frame::Graph& graph) override { graph.Offer<import::logic::Importer>(importer_); }
  http_test::Reply Upload(const std::string& path, bool with_file) {
    std::string body = "--b0undary\r\nContent-Disposition: form-data; name=\"columns\"\r\n\r\n[{\"name\":\"id\"}]\r\n";
    if (with_file) {
      body += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pumps.xlsx\"\r\n\r\nPK-bytes\r\n";
    }
    body += "--b0undary--\r\n";
    return Send("POST", path, body, "u1", "multipart/form-data; boundary=b0undary");
  }
  std::shared_ptr<RecordedImporter> importer_ = std::make_shared<RecordedImporter>();
};

TEST_P(RecordImportTest, ImportHandsTheUploadToTheImporter) {
  auto r = Upload("/core/t/pumps/d/import/excel/%20true%20/%20?replaceAll=yes&repeatField=a,b", true);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"failCount":0,"failList":[],"successCount":1})");
  ASSERT_EQ(importer_->calls.size(), 1u);
  const import::logic::ImportParam& in = importer_->calls.front();
  EXPECT_EQ(in.project, project_);
  EXPECT_EQ(in.user_id, "u1");
  EXPECT_EQ(in.table_id, "pumps");
  EXPECT_EQ(in.request_type, "user");
  EXPECT_EQ(in.not_skip, "true");
  EXPECT_EQ(in.replace_all, "yes") << "a blank path value takes the query's";
  EXPECT_EQ(in.repeat_field, std::vector<std::string>{"a,b"});
  EXPECT_EQ(in.columns, R"([{"name":"id"}])");
  EXPECT_EQ(importer_->files.front().first, "pumps.xlsx");
  EXPECT_EQ(importer_->files.front().second, "PK-bytes");

  auto kept = Upload("/core/t/pumps/d/import/excel/false/all?replaceAll=yes", true);
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(importer_->calls.back().replace_all, "all");
  EXPECT_TRUE(importer_->calls.back().repeat_field.empty());

  EXPECT_EQ(Upload("/core/t/pumps/d/import/excel/true/false", false).status, 400);
  EXPECT_EQ(importer_->calls.size(), 2u);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordRoutesTest);
DB_INSTANTIATE_ON_EVERY_ENGINE(RecordImportTest);

}  // namespace
}  // namespace record
