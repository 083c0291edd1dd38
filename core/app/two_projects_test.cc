// Two projects registered on one service, on every engine, through the routes a user
// calls: each registers and logs in, what one stores (users, models, records, settings,
// logs) the other never reads, and a token of one is refused in the other.
#include <gtest/gtest.h>

#include <random>

#include "core/app/access_test_support.h"
#include "lib/db/client_test_support.h"

namespace app::access_test {
namespace {

using db::testing::EngineKind;

class TwoProjects : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    UseEngine(g_, GetParam());
    if (IsSkipped() || HasFailure()) return;
    StartOnTestServers(g_);
    if (!g_.graph) return;
    served_ = Serve(g_);
    const std::string tag = std::to_string(std::random_device{}() % 1000000000);
    a_ = "pa" + tag;
    b_ = "pb" + tag;
  }
  void TearDown() override {
    if (!g_.graph) return;
    for (const std::string& p : {a_, b_}) {
      try {
        g_.graph->db->DropDB(p);
      } catch (const std::exception&) {
      }
    }
  }

  http_test::Reply Fetch(const std::string& project, const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body = "") {
    return FetchIn(*served_.server, project, method, path, token, body);
  }
  // The token of a login as root of the project.
  std::string LogIn(const std::string& project) {
    const auto r = Fetch(project, "POST", "/core/auth/login", "",
                         R"({"username":"root","password":"root-)" + project + R"("})");
    EXPECT_EQ(r.status, 200) << project << ": " << r.body;
    const json::value v = json::Parse(r.body);
    const json::value* token = v.is_object() ? v.as_object().if_contains("token") : nullptr;
    if (token == nullptr || !token->is_string()) return "";
    std::string t(token->as_string());
    return t.starts_with("Bearer ") ? t.substr(7) : t;
  }

  ServiceGraph g_;
  Served served_;
  std::string a_, b_;
};

TEST_P(TwoProjects, NeverSeeEachOthersRows) {
  // Projects besides "default" are registered by its root user.
  const std::string registrar = g_.Token("default", "root");
  for (const std::string& p : {a_, b_}) {
    const auto r = Fetch(p, "POST", "/core/register/admin", registrar, R"({"password":"root-)" + p + R"("})");
    ASSERT_EQ(r.status, 200) << p << ": " << r.body;
  }
  const std::string ta = LogIn(a_), tb = LogIn(b_);
  ASSERT_FALSE(ta.empty());
  ASSERT_FALSE(tb.empty());

  // What project A stores, each through its route.
  const struct {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
  } writes[] = {
      {"user", "POST", "/core/user", R"({"id":"onlya","name":"onlya","password":"onlya-pass-1"})"},
      {"model", "POST", "/core/t/schema",
       R"({"id":"onlya","title":"A","schema":{"properties":{"name":{"type":"string"}}}})"},
      {"record", "POST", "/core/t/onlya/d", R"({"id":"rec-onlya","name":"onlya"})"},
      {"setting", "PATCH", "/core/setting", R"({"name":"onlya"})"},
  };
  for (const auto& w : writes) {
    const auto r = Fetch(a_, w.method, w.path, ta, w.body);
    ASSERT_EQ(r.status, 200) << w.what << ": " << r.body;
  }

  // Each read finds A's row in A and nothing of it in B.
  const struct {
    const char* what;
    const char* path;
    const char* mark;  // what only A's row holds
  } reads[] = {
      {"user", "/core/user/onlya", R"("name":"onlya")"},
      {"users", "/core/user", R"("name":"onlya")"},
      {"model", "/core/t/schema/onlya", R"("title":"A")"},
      {"models", "/core/t/schema", R"("title":"A")"},
      {"record", "/core/t/onlya/d/rec-onlya", "rec-onlya"},
      {"records", "/core/t/onlya/d", "rec-onlya"},
      {"setting", "/core/setting", R"("name":"onlya")"},
  };
  for (const auto& rd : reads) {
    const auto in_a = Fetch(a_, "GET", rd.path, ta);
    EXPECT_EQ(in_a.status, 200) << rd.what << ": " << in_a.body;
    EXPECT_NE(in_a.body.find(rd.mark), std::string::npos) << rd.what << " in A: " << in_a.body;
    const auto in_b = Fetch(b_, "GET", rd.path, tb);
    EXPECT_EQ(in_b.body.find(rd.mark), std::string::npos) << rd.what << " in B: " << in_b.body;
  }
  // The log entries of A's writes and logins are A's alone.
  const json::value logs_a = json::Parse(Fetch(a_, "GET", "/core/log", ta).body);
  ASSERT_TRUE(logs_a.is_array());
  EXPECT_GE(logs_a.as_array().size(), 3u) << "the registration's and login's entries and the writes'";
  const std::string logs_b = Fetch(b_, "GET", "/core/log", tb).body;
  for (const json::value& entry : logs_a.as_array()) {
    const std::string id(entry.at("id").as_string());
    EXPECT_EQ(logs_b.find(id), std::string::npos) << id;
    EXPECT_EQ(Fetch(a_, "GET", "/core/log/" + id, ta).status, 200) << id;
    EXPECT_NE(Fetch(b_, "GET", "/core/log/" + id, tb).status, 200) << id;
  }

  // The same ids are free in B, and what B stores under them leaves A's rows as they were.
  EXPECT_EQ(Fetch(b_, "POST", "/core/user", tb, R"({"id":"onlya","name":"onlya","password":"onlyb-pass-1"})").status,
            200);
  EXPECT_EQ(Fetch(b_, "POST", "/core/t/schema", tb, R"({"id":"onlya","title":"B"})").status, 200);
  EXPECT_NE(Fetch(a_, "GET", "/core/t/schema/onlya", ta).body.find(R"("title":"A")"), std::string::npos);
  EXPECT_EQ(Fetch(a_, "POST", "/core/auth/login", "", R"({"username":"onlya","password":"onlya-pass-1"})").status,
            200);
  EXPECT_NE(Fetch(b_, "POST", "/core/auth/login", "", R"({"username":"onlya","password":"onlya-pass-1"})").status,
            200);

  // A token of one project is refused in the other, for reads and writes alike.
  for (const auto& [project, token] : {std::pair{b_, ta}, std::pair{a_, tb}}) {
    EXPECT_EQ(Fetch(project, "GET", "/core/user", token).status, 401) << project;
    EXPECT_EQ(Fetch(project, "POST", "/core/user", token, R"({"id":"cross","name":"cross","password":"cross-pass-1"})")
                  .status,
              401)
        << project;
    EXPECT_EQ(Fetch(project, "PATCH", "/core/setting", token, R"({"name":"cross"})").status, 401) << project;
  }
  EXPECT_EQ(Fetch(a_, "GET", "/core/user", ta).body.find("cross"), std::string::npos);
  EXPECT_EQ(Fetch(b_, "GET", "/core/user", tb).body.find("cross"), std::string::npos);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TwoProjects);

}  // namespace
}  // namespace app::access_test
