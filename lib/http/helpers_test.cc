/*
 * Checks the request readers and answer writers against calls built in memory. Call makes a
 * request and its context, the test runs a helper on it, and the expectations read the context's
 * response or the thrown ResponseError. Table tests make a fresh Call for each case, so that no
 * answer leaks into the next. Some error tests also capture the log, since ResError must log what
 * it leaves out of the answer. Member serves as a typed record for ParseJSON, and FixedLocalizer
 * as a source of translated messages.
 */
#include "lib/http/helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/errors/errors.h"
#include "lib/http/context.h"
#include "lib/http/localizer.h"
#include "lib/json/json.h"
#include "lib/testing/captured_log.h"

namespace http {
namespace {

// One request with its context, kept together for the length of a test case. The Request
// constructor parses the target, so a bad escape throws before any context exists.
struct Call {
  Request request;
  // Declared after request, so it is built from a complete request and destroyed before it.
  std::unique_ptr<Context> context;

  Call(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
       std::string body = "")
      : request(std::move(method), std::move(target)) {
    for (auto& [k, v] : headers) request.headers.Add(k, v);
    request.body.Append(body);
    context = std::make_unique<Context>(request);
  }
  Context& c() { return *context; }
  // Parses the body, so a test that reads one member also shows that the whole answer is valid
  // JSON.
  json::value Answer() const { return json::Parse(context->response().body); }
};

TEST(Helpers, TokenAndProjectTravelInHeaderOrQuery) {
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string token, project;
  } cases[] = {
      {"/core/x", {{"Authorization", "Bearer abc"}}, "abc", "default"},
      // A header without the prefix gives no token, and the query is then not asked.
      {"/core/x?token=q1", {{"Authorization", "abc"}}, "", "default"},
      {"/core/x?token=q1", {}, "q1", "default"},
      {"/core/x?token=Bearer%20q2", {}, "q2", "default"},
      {"/core/x", {{"Authorization", "bearer abc"}}, "", "default"},  // the prefix is case-exact
      {"/core/x?x-request-project=p2", {{"x-request-project", "p1"}}, "", "p1"},
      {"/core/x?x-request-project=p2", {{"x-request-project", ""}}, "", "p2"},
      {"/core/x?x-request-project=", {}, "", "default"},
  };
  // An empty project header counts as absent, so "p2" from the query wins there, while a header
  // holding "p1" hides it.
  for (auto& k : cases) {
    Call call("GET", k.target, k.headers);
    EXPECT_EQ(GetToken(call.c()), k.token) << k.target;
    EXPECT_EQ(GetProjectID(call.c()), k.project) << k.target;
  }
}

// What a browser leaves unescaped in a query is read as if escaped; a bad escape stays bad.
TEST(Helpers, QueryCharactersBrowsersLeaveUnescaped) {
  Request r("GET", "/core/ws/tabledata?query=[{\"tableId\":\"a|b\"}]&n=\xE5\x90\x8D&c=^`\\");
  EXPECT_EQ(r.Query("query"), "[{\"tableId\":\"a|b\"}]");
  EXPECT_EQ(r.Query("n"), "\xE5\x90\x8D");
  EXPECT_EQ(r.Query("c"), "^`\\");
  EXPECT_EQ(r.path, "/core/ws/tabledata");
  EXPECT_EQ(r.target, "/core/ws/tabledata?query=[{\"tableId\":\"a|b\"}]&n=\xE5\x90\x8D&c=^`\\");
  Request p("GET", "/core/t/{x}");
  EXPECT_EQ(p.path, "/core/t/{x}");
  // A percent sign needs two hex digits after it; the second case puts a tolerated "[" before the
  // bad escape to show that the leniency does not extend to it.
  EXPECT_THROW(Request("GET", "/core/x?a=%zz"), std::invalid_argument);
  EXPECT_THROW(Request("GET", "/core/x?a=[%zz"), std::invalid_argument);
}

// The id is checked where it enters, whatever engine stores the project; the refusal
// itself is answered although its GET answer would name the project.
TEST(Helpers, UnsafeProjectIsRefusedWhereItEnters) {
  // The ids fail in different ways: a blank, an apostrophe, two names refused whole, one of 64
  // characters, and "../etc", which arrives as "..%2Fetc" and is checked after decoding.
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"/core/x", {{"x-request-project", "a b"}}},
      {"/core/x", {{"x-request-project", "p1'; drop table device; --"}}},
      {"/core/x", {{"x-request-project", "information_schema"}}},
      {"/core/x", {{"x-request-project", std::string(64, 'p')}}},
      {"/core/x?x-request-project=..%2Fetc", {}},
      {"/core/x?x-request-project=pg_toast", {}},
  };
  for (auto& k : cases) {
    Call call("GET", k.target, k.headers);
    try {
      GetProjectID(call.c());
      ADD_FAILURE() << k.target << " was taken";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400) << k.target;
      EXPECT_EQ(e.code(), 100030001) << k.target;
      // Must run inside the catch block, where current_exception still holds the refusal; outside
      // it the pointer would be null and the answer a 500.
      ResError(call.c(), std::current_exception());
    }
    EXPECT_EQ(call.c().response().status, 400) << k.target;
    EXPECT_EQ(call.Answer().at("code"), 100030001) << call.c().response().body;
  }
}

TEST(Helpers, ParseJSONSubstitutesInsideValuesOnly) {
  // For POST "/core/user" the name "it's p1" becomes first "it's __project_id__", then "itu+0027s
  // __project_id__"; the key "k'1" becomes "ku+00271", and the key "createTime_p1" stays.
  const std::string body = R"({"name":"it's p1","icon":"/media/p1/a.png","createTime_p1":1,"n":{"k'1":["p1's"]}})";
  struct Case {
    std::string method, path;
    std::string want;
  } cases[] = {
      // The project id inside values becomes the placeholder; keys keep it.
      {"POST", "/core/user",
       R"({"createTime_p1":1,"icon":"/media/__project_id__/a.png","n":{"ku+00271":["__project_id__u+0027s"]},"name":"itu+0027s __project_id__"})"},
      {"PATCH", "/core/t/abc/d/1",
       R"({"createTime_p1":1,"icon":"/media/__project_id__/a.png","n":{"ku+00271":["__project_id__u+0027s"]},"name":"itu+0027s __project_id__"})"},
      // GET and DELETE bodies only get the apostrophe rule.
      {"GET", "/core/user",
       R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"ku+00271":["p1u+0027s"]},"name":"itu+0027s p1"})"},
      {"DELETE", "/core/user",
       R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"ku+00271":["p1u+0027s"]},"name":"itu+0027s p1"})"},
      // Schema writes and the time-series paths reach the handler unchanged.
      {"PUT", "/core/t/schema/s1", R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"k'1":["p1's"]},"name":"it's p1"})"},
      {"POST", "/core/data/save", R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"k'1":["p1's"]},"name":"it's p1"})"},
      {"POST", "/core/dataRecord", R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"k'1":["p1's"]},"name":"it's p1"})"},
      // Outside "/core" only the apostrophe rule applies.
      {"POST", "/other", R"({"createTime_p1":1,"icon":"/media/p1/a.png","n":{"ku+00271":["p1u+0027s"]},"name":"itu+0027s p1"})"},
  };
  for (auto& k : cases) {
    Call call(k.method, k.path, {{"x-request-project", "p1"}}, body);
    // Marshal sorts keys by byte, so the expected texts begin with createTime_p1 although the body
    // begins with name.
    EXPECT_EQ(json::Marshal(ParseJSON(call.c())), k.want) << k.method << " " << k.path;
  }
}

TEST(Helpers, ParseJSONLeavesTheCreateTimeKeyOfTheDefaultProject) {
  // No project is sent, so the id is "default": it is replaced at the start of "default/x" but
  // kept in the key "createTime_default".
  Call call("POST", "/core/t/abc/d", {}, R"({"createTime_default":"2024","path":"default/x"})");
  EXPECT_EQ(json::Marshal(ParseJSON(call.c())), R"({"createTime_default":"2024","path":"__project_id__/x"})");
}

// A typed target for ParseJSON: the two tag_invoke functions supply its JSON conversions, and
// Validate, found by the template's requires check, runs on the decoded body before any
// substitution.
struct Member {
  std::string name;
  std::string icon;
  void Validate() const {
    if (name.empty()) throw std::invalid_argument("name is required");
  }
};

// Writes name and icon alone, so an unknown member such as "extra" is gone once ParseJSON has
// encoded the target again.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& v, const Member& m) {
  v = boost::json::object{{"name", m.name}, {"icon", m.icon}};
}

// as_object throws for a body like [1] and at throws for a missing name, and ParseJSON turns both
// into the 400 answer; icon is optional and stays empty.
Member tag_invoke(const boost::json::value_to_tag<Member>&, const boost::json::value& v) {
  const auto& o = v.as_object();
  Member m;
  m.name = boost::json::value_to<std::string>(o.at("name"));
  if (o.contains("icon")) m.icon = boost::json::value_to<std::string>(o.at("icon"));
  return m;
}

TEST(Helpers, ParseJSONIntoATypedTarget) {
  // The name passes Validate as "o'neil"; encoding, substitution and the second decoding then
  // leave "ou+0027neil" in the target.
  Call ok("POST", "/core/user", {{"x-request-project", "p1"}}, R"({"name":"o'neil","icon":"/m/p1/x.png","extra":1})");
  Member m;
  ParseJSON(ok.c(), m);
  EXPECT_EQ(m.name, "ou+0027neil");
  EXPECT_EQ(m.icon, "/m/__project_id__/x.png");

  struct Case {
    std::string body, want_detail;
  } cases[] = {
      {R"({"name":""})", "name is required"},  // the target's own check
      {R"({"icon":"x"})", ""},                 // a missing member
      {R"([1])", ""},
  };
  for (auto& k : cases) {
    Call bad("POST", "/core/user", {}, k.body);
    try {
      ParseJSON(bad.c(), m);
      ADD_FAILURE() << k.body;
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 100020001) << k.body;
      // An empty want_detail leaves the wording unchecked, because it comes from the JSON library;
      // the code is compared either way.
      if (!k.want_detail.empty()) { EXPECT_EQ(e.Text(), k.want_detail); }
    }
  }
}

TEST(Helpers, ParseJSONRefusesMissingAndMalformedBodies) {
  // An absent body, one cut off, and a complete value followed by more text: the reader must
  // consume the whole body.
  for (std::string body : {"", "{", "{\"a\":1} x"}) {
    Call call("POST", "/core/user", {}, body);
    try {
      ParseJSON(call.c());
      ADD_FAILURE() << body;
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400);
      EXPECT_EQ(e.code(), 100020001);
      // rfind from position 0 matches only at the start, so this checks the prefix; what follows
      // is the cause, "EOF" for the empty body.
      EXPECT_EQ(e.message().rfind("解析请求参数发生错误 - ", 0), 0u) << e.message();
    }
  }
}

TEST(Helpers, ResJSONShowsTheProjectOnlyToGetAndApostrophesToAll) {
  const json::value doc = json::object{{"icon", "/m/__project_id__/a.png"}, {"s", "itu+0027s"}};
  struct Case {
    std::string method, project, want;
  } cases[] = {
      {"GET", "p1", R"({"icon":"/m/p1/a.png","s":"it's"})"},
      {"POST", "p1", R"({"icon":"/m/__project_id__/a.png","s":"it's"})"},
      // A project id from the header cannot break out of the JSON string.
      {"GET", "a\"b", R"({"icon":"/m/a\"b/a.png","s":"it's"})"},
  };
  for (auto& k : cases) {
    // ResJSON reads the id without CheckID, so a"b gets as far as the answer, where its quote is
    // written as \". POST with p1 keeps the placeholder, since only GET answers restore the
    // project.
    Call call(k.method, "/core/user", {{"x-request-project", k.project}});
    ResJSON(call.c(), 200, doc);
    EXPECT_EQ(call.c().response().body, k.want) << k.method;
    EXPECT_EQ(call.c().response().headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(call.c().IsAborted());
  }
}

TEST(Helpers, ResErrorAnswersBothBodyShapes) {
  struct Case {
    std::string name;
    std::exception_ptr err;
    // The caller's override, empty where the error's own status counts. Bodies are compared as
    // exact text, because member order is part of each shape.
    std::optional<int> status;
    int want_status;
    std::string want_body;
  } cases[] = {
      {"foreign error", std::make_exception_ptr(std::runtime_error("boom")), {}, 400,
       R"({"code":400,"message":"boom","field":"","detail":"boom"})"},
      {"no error", nullptr, {}, 500, R"({"code":500,"message":"服务器发生错误","field":"","detail":"服务器发生错误"})"},
      {"override", std::make_exception_ptr(errors::ErrNotFound), 404, 404,
       R"({"code":100030002,"message":"资源不存在","field":"","detail":"资源不存在"})"},
      {"named field",
       std::make_exception_ptr(errors::NewResponseWithField(400, "name", 100010001, nullptr, "名称[%s]重复", "a")), {},
       400, R"({"code":100010001,"detail":"名称[a]重复","message":"名称[a]重复","name":"名称[a]重复"})"},
      {"empty message from cause", std::make_exception_ptr(errors::Wrap400Err(std::make_exception_ptr(errors::New("x")), 100030001)),
       {}, 400, R"({"code":100030001,"message":"x","field":"","detail":"x"})"},
      {"no HTTP status", std::make_exception_ptr(errors::NewResponse(0, 0, nullptr, "id为空")), {}, 500,
       R"({"code":0,"message":"id为空","field":"","detail":"id为空"})"},
      {"no such HTTP status", std::make_exception_ptr(errors::NewResponse(700, 12, nullptr, "m")), {}, 500,
       R"({"code":12,"message":"m","field":"","detail":"m"})"},
      {"override outside the range", std::make_exception_ptr(errors::ErrNotFound), 0, 500,
       R"({"code":100030002,"message":"资源不存在","field":"","detail":"资源不存在"})"},
  };
  for (auto& k : cases) {
    // A new context is in debug mode, which lets a foreign text such as "boom" through; outside it
    // the message would be the general one.
    Call call("GET", "/core/user");
    ResError(call.c(), k.err, k.status);
    EXPECT_EQ(call.c().response().status, k.want_status) << k.name;
    EXPECT_EQ(call.c().response().body, k.want_body) << k.name;
  }
  // The override and the foreign error left the shared values as they were.
  EXPECT_EQ(errors::ErrNotFound.status_code(), 400);
  EXPECT_EQ(errors::ErrBadRequest.message(), "请求发生错误");
  Call again("GET", "/core/user");
  ResError(again.c(), errors::ErrNotFound);
  EXPECT_EQ(again.c().response().status, 400);
}

TEST(Helpers, ResErrorHidesServerFaultsOutsideDebugButLogsThem) {
  testing_support::CapturedLog log(4);
  // An empty format leaves the error without a message of its own, so any text shown must come
  // from the cause or from the general server message.
  auto db_fault = errors::WrapResponse(std::make_exception_ptr(errors::New("pq: relation \"secret_table\" does not exist")),
                                       500, 500, nullptr, "");
  Call release("GET", "/core/user");
  release.c().SetDebugMode(false);
  ResError(release.c(), db_fault);
  Call debug("GET", "/core/user");
  ResError(debug.c(), db_fault);

  EXPECT_EQ(release.c().response().status, 500);
  EXPECT_EQ(release.c().response().body.find("secret_table"), std::string::npos) << release.c().response().body;
  EXPECT_EQ(release.Answer().at("detail"), "服务器发生错误");
  EXPECT_NE(debug.c().response().body.find("secret_table"), std::string::npos);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    json::value record = json::Parse(line);
    EXPECT_NE(json::Marshal(record.at("msg")).find("secret_table"), std::string::npos) << line;
    EXPECT_TRUE(record.as_object().contains("stack")) << line;
  }
}

TEST(Helpers, ResErrorLogsClientErrorsInOneWarningLine) {
  testing_support::CapturedLog log(4);
  Call call("GET", "/core/user");
  ResError(call.c(), errors::Wrap400Err(std::make_exception_ptr(errors::New("bad id")), 100030001));
  Call missing("DELETE", "/core/nothing");
  ResError(missing.c(), errors::NewResponse(404, 100030003, nullptr, "未找到请求路由"));
  Call ok("GET", "/core/user");
  ResError(ok.c(), errors::NewResponse(304, 304, nullptr, "not modified"));  // below 400: not logged
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The wanted order is that of the calls; each line has method, path, status and the cause's
  // text. The 304 adds nothing, hence two lines from three calls.
  const char* want[] = {"GET /core/user 400: bad id", "DELETE /core/nothing 404: 未找到请求路由"};
  for (size_t i = 0; i < 2; ++i) {
    json::value record = json::Parse(lines[i]);
    EXPECT_EQ(record.at("msg"), want[i]);
    EXPECT_EQ(record.at("level"), "WARN") << lines[i];
    EXPECT_FALSE(record.as_object().contains("stack"));
  }
}

TEST(Helpers, ResErrorShowsNoLibraryTextOutsideDebugWhateverTheStatus) {
  const std::string driver = "redis: dial 127.0.0.1:41659: Connection refused";
  // Each case that needs a cause gets its own exception with the same driver text, so one search
  // finds it in answer and log.
  auto cause = [&] { return std::make_exception_ptr(errors::New(driver)); };
  struct Case {
    std::string name;
    std::exception_ptr err;
    std::string want_release;  // the answer outside debug mode
  } cases[] = {
      {"wrapped with a message",
       std::make_exception_ptr(errors::WrapResponse(cause(), 400, 100030006, json::object(), "查询 Rate Limit 错误")),
       R"({"code":100030006,"message":"查询 Rate Limit 错误","field":"","detail":"查询 Rate Limit 错误"})"},
      {"wrapped without a message", std::make_exception_ptr(errors::Wrap400Err(cause(), 100030001)),
       R"({"code":100030001,"message":"请求发生错误","field":"","detail":"请求发生错误"})"},
      {"a library's own exception", std::make_exception_ptr(std::runtime_error(driver)),
       R"({"code":400,"message":"请求发生错误","field":"","detail":"请求发生错误"})"},
      {"the service's own text stays",
       std::make_exception_ptr(errors::NewResponse(404, 100030003, nullptr, "未找到请求路由")),
       R"({"code":100030003,"message":"未找到请求路由","field":"","detail":"未找到请求路由"})"},
  };
  for (auto& k : cases) {
    testing_support::CapturedLog log(4);
    // The release call comes first, which makes lines[0] below its log line and lines[1] that of
    // the debug call.
    Call release("GET", "/core/user");
    release.c().SetDebugMode(false);
    ResError(release.c(), k.err);
    Call debug("GET", "/core/user");
    debug.c().SetDebugMode(true);
    ResError(debug.c(), k.err);
    EXPECT_EQ(release.c().response().body, k.want_release) << k.name;
    // The last case has no driver text at all; the other three must show it in the debug answer,
    // in message or detail.
    const bool has_driver_text = k.name != "the service's own text stays";
    EXPECT_EQ(debug.c().response().body.find(driver) != std::string::npos, has_driver_text) << k.name;
    // The log keeps what the answer leaves out.
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u) << k.name;
    EXPECT_EQ(lines[0].find(driver) != std::string::npos, has_driver_text) << lines[0];
  }
}

// Knows two codes, given as decimal text, and returns empty text for others, which ResError takes
// as no translation. The message for 100010001 reads data, so that error must carry an object with
// a string "name".
class FixedLocalizer : public Localizer {
 public:
  std::string Localize(std::string_view id, const boost::json::value& data) const override {
    if (id == "100030002") return "Resource not found";
    if (id == "100010001") return "name " + std::string(data.at("name").as_string()) + " taken";
    return {};
  }
};

TEST(Helpers, ResErrorUsesTheLocalisedMessage) {
  struct Case {
    errors::ResponseError err;
    std::string want_message;
  } cases[] = {
      {errors::ErrNotFound, "Resource not found"},
      {errors::New400ErrResponse(100010001, json::object{{"name", "a"}}, "名称[%s]重复", "a"), "name a taken"},
      {errors::ErrBadRequest, "请求发生错误"},  // no message for the code: the error's own
  };
  for (auto& k : cases) {
    Call call("GET", "/core/user");
    call.c().Set(kLocalizerKey, std::shared_ptr<const Localizer>(std::make_shared<FixedLocalizer>()));
    // For 100010001 the translation is built from the data {"name":"a"}, giving "name a taken" in
    // place of "名称[a]重复"; ErrBadRequest finds no translation and keeps its own message.
    ResError(call.c(), k.err);
    EXPECT_EQ(call.Answer().at("message"), k.want_message.c_str());
  }
}

}  // namespace
}  // namespace http
