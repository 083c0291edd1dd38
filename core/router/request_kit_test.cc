// The route table's adapter and the request kit over loopback HTTP: what a handler member
// throws is answered in the service's error shape, and the kit's readers refuse a body
// that is no document, no list of texts or of the wrong kind, and a query that is no
// JSON, with 400.
#include "core/router/request_kit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/frame/module/route_table.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/test_server.h"
#include "lib/testing/http_client.h"

namespace router {
namespace {

namespace request = router::request;

// Handlers that hand back what the kit read, so a case can judge a reader from the reply alone.
// The class is stateless with const members, because the route table calls it through one shared
// const object.
class Echo {
 public:
  void Refuse(http::Context&) const { throw errors::New400Response(120010006, "模型id不能为空"); }
  // Unlike the response error above, a plain exception brings no code or status for the adapter to
  // use, and its text must not turn up in the reply.
  void Fail(http::Context&) const { throw std::runtime_error("store down"); }
  void Document(http::Context& c) const {
    // For a list such as [1,2] this throws before anything is answered, which leaves the adapter
    // free to write the 400.
    json::object doc = request::BodyDoc(c);
    // Set after the body is read, so project and id replace keys of the same names that the client
    // sent.
    doc["project"] = request::Project(c);
    doc["id"] = request::Param(c);
    http::ResJSON(c, 200, doc);
  }
  void List(http::Context& c) const {
    const db::QueryOption option = request::QueryOptionOf(c);
    // The limit serves as the total: {"limit":5} gives a Count of 5 beside a list of one document,
    // which shows that the header comes from the argument and not from the list's length. Without
    // a limit the total is 0.
    request::AnswerList(c, option.limit.value_or(0), {json::object{{"n", 1}}});
  }
  void Texts(http::Context& c) const {
    json::array out;
    // One element that is no text fails the whole read, so ["a",1] is refused and not shortened to
    // ["a"].
    for (const std::string& t : request::BodyTexts(c)) out.emplace_back(t);
    http::ResJSON(c, 200, out);
  }
  void SiteWhole(http::Context& c) const { http::ResJSON(c, 200, request::RecordBody(c, entity::SiteSchema(), false)); }
  // With patch true, "settings.theme" becomes a nested "settings" document before the columns are
  // picked; SiteWhole drops the same key, as it names no column.
  void SitePatch(http::Context& c) const { http::ResJSON(c, 200, request::RecordBody(c, entity::SiteSchema(), true)); }
  void OauthWhole(http::Context& c) const {
    http::ResJSON(c, 200, request::RecordBody(c, entity::OauthAppSchema(), false));
  }
  void Raw(http::Context& c) const {
    request::SetHeader(c, "X-Out", request::Header(c, "X-In"));
    // The 202 sets this answer apart from the 200 of the other handlers, and the bar keeps the two
    // texts apart, as in "a b|n1".
    request::AnswerData(c, 202, "text/plain", request::Query(c, "q") + "|" + request::Param(c, "name"));
  }
};

class EchoRouter : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    using enum frame::Access;
    // Every row is public, so these routes need no access check.
    static const frame::RouteTable<Echo> kRoutes = {{"GET", "/refuse", &Echo::Refuse, kPublic},
                                                   {"GET", "/fail", &Echo::Fail, kPublic},
                                                   {"POST", "/doc/:id", &Echo::Document, kPublic},
                                                   {"GET", "/list", &Echo::List, kPublic},
                                                   {"POST", "/texts", &Echo::Texts, kPublic},
                                                   {"PUT", "/site", &Echo::SiteWhole, kPublic},
                                                   {"PATCH", "/site", &Echo::SitePatch, kPublic},
                                                   {"PUT", "/oauth", &Echo::OauthWhole, kPublic},
                                                   {"GET", "/raw/:name", &Echo::Raw, kPublic}};
    http::RouterGroup core = e.Group("/core");
    frame::AddRouteTable(core, std::make_shared<const Echo>(), kRoutes);
  }
};

class RequestKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http::Settings hs;
    hs.server_name = "core";
    // The failure test relies on this mode, as it expects the exception's text to be left out of
    // the reply.
    hs.run_mode = "release";
    // Each test has its own server, since gtest builds a fresh fixture and runs SetUp before every
    // test; the server ends with the fixture.
    server_ = std::make_unique<http_test::EngineServer>(
        http::BuildEngine(hs, http::Http{std::make_shared<EchoRouter>(), {}}, nullptr));
  }
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = {"x-request-project: p1", "Content-Type: application/json"};
    o.headers.insert(o.headers.end(), headers.begin(), headers.end());
    o.body = std::move(body);
    return http_test::Fetch(method, server_->Url(path), o);
  }
  std::unique_ptr<http_test::EngineServer> server_;
};

TEST_F(RequestKitTest, TheAdapterAnswersWhatAHandlerThrows) {
  const auto refused = Call("GET", "/core/refuse");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::Parse(refused.body).at("code"), json::value(120010006)) << refused.body;

  const auto failed = Call("GET", "/core/fail");
  // An unexpected exception is answered with 400 as well, not 500.
  EXPECT_EQ(failed.status, 400) << failed.body;
  EXPECT_EQ(failed.body.find("store down"), std::string::npos) << "a cause stays out of a release answer";
}

TEST_F(RequestKitTest, ReadersAndTheirRefusals) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string found;  // in the answer's body
  } cases[] = {
      {"POST", "/core/doc/a1", R"({"k":"v"})", 200, R"("project":"p1")"},
      {"POST", "/core/doc/a1", R"({"k":"v"})", 200, R"("id":"a1")"},
      {"POST", "/core/doc/a1", R"([1,2])", 400, "100020001"},
      {"GET", "/core/list?query=%7B%22limit%22%3A5%7D", "", 200, R"([{"n":1}])"},
      {"GET", "/core/list?query=%7Bnot-json", "", 400, ""},
      {"POST", "/core/texts", R"(["a","b"])", 200, R"(["a","b"])"},
      {"POST", "/core/texts", R"({"a":"b"})", 400, "100020001"},
      {"POST", "/core/texts", R"(["a",1])", 400, "100020001"},
      // A record body keeps the kind's columns only; a PATCH's dotted keys set their path.
      {"PATCH", "/core/site", R"({"settings.theme":"dark","name":"n","other":1})", 200,
       R"({"name":"n","settings":{"theme":"dark"}})"},
      {"PUT", "/core/site", R"({"settings.theme":"dark","name":"n","other":1})", 200, R"({"name":"n"})"},
      {"PUT", "/core/site", R"({"terminalSize":5})", 400, ""},
      {"PUT", "/core/site", R"([{"name":"n"}])", 400, "100020001"},
      // A credential passes the kind check as sent; it is sealed where it is stored.
      {"PUT", "/core/oauth", R"({"name":"app","clientsecret":"s3cret"})", 200, R"("clientsecret":"s3cret")"},
  };
  for (const auto& c : cases) {
    const auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << ": " << r.body;
    // A search, not a comparison: an empty text is found in any body, so those rows check the
    // status alone. A whole object as the expected text also fixes its key order and spacing.
    EXPECT_NE(r.body.find(c.found), std::string::npos) << c.path << ": " << r.body;
  }
  EXPECT_EQ(Call("GET", "/core/list?query=%7B%22limit%22%3A5%7D").Header("count"), "5");
}

TEST_F(RequestKitTest, RawReadersAndAnswers) {
  const auto r = Call("GET", "/core/raw/n1?q=a%20b", "", {"X-In: v1"});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "a b|n1");
  EXPECT_EQ(r.Header("x-out"), "v1");
  EXPECT_EQ(r.Header("content-type"), "text/plain");
}

}  // namespace
}  // namespace router
