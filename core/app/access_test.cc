// Every registered HTTP route and gRPC operation, as the start order builds them, against
// six callers: the frame lets exactly the declared kinds pass, answers the others 401
// before their handler, and a refused call writes nothing. The table of routes in
// docs/routes.md is the one these routes declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/app/access_test_support.h"

namespace app::access_test {
namespace {

// The project's callers, and what each may pass. The administrator holds the flag, the
// application user was created by root; the last is a user's token of another project.
std::vector<Caller> Callers(const ServiceGraph& g) {
  using enum frame::Access;
  return {
      {"no token", "", {kPublic}},
      {"ordinary user", g.Token(kProject, "alice"), {kPublic, kUser, kOwn}},
      {"administrator", g.Token(kProject, "boss"), {kPublic, kUser, kOwn, kAdmin}},
      {"root", g.Token(kProject, "root"), {kPublic, kUser, kOwn, kAdmin, kRoot, kService}},
      {"application user", g.Token(kProject, "app1"), {kPublic, kUser, kOwn, kService}},
      {"other project", g.Token("p2", "alice"), {kPublic}},
  };
}

bool Passes(const Caller& who, frame::Access kind) {
  return std::find(who.passes.begin(), who.passes.end(), kind) != who.passes.end();
}

// A path of the pattern with every parameter naming the probe objects.
std::string Concrete(const std::string& pattern) {
  return std::regex_replace(pattern, std::regex(R"([:*][A-Za-z]+)"), "probe1");
}

class AccessTable : public ServiceFixture {
 protected:
  http_test::Reply Send(const router::DeclaredRoute& r, const Caller& who) {
    std::string body;
    if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
      body = R"({"id":"probe2","name":"probe2","title":"探针2","password":"probe-pass","password2":"probe-pass"})";
    }
    g_.check->last.reset();
    return Fetch(r.method, Concrete(r.path), who.token, body);
  }
};

TEST_F(AccessTable, EveryHttpRouteLetsExactlyItsKindsPass) {
  auto routes = router::DeclaredRoutes(server_->engine(), "/core");
  ASSERT_FALSE(routes.empty());
  // A refresh and a logout revoke the caller's token: they go last.
  std::stable_partition(routes.begin(), routes.end(), [](const auto& r) {
    return r.path != "/core/auth/logout" && r.path != "/core/auth/login/refresh-token";
  });
  const std::vector<Caller> callers = Callers(g_);

  // The refused cells first, so that no allowed write hides one that should not be.
  const std::string before = Snapshot(g_);
  for (const auto& r : routes) {
    for (const auto& who : callers) {
      if (Passes(who, r.access)) continue;
      const auto reply = Send(r, who);
      const std::string cell = r.method + " " + r.path + " / " + who.name;
      EXPECT_EQ(reply.status, 401) << cell << ": " << reply.body;
      EXPECT_NE(g_.check->last, std::optional<bool>(true)) << cell;
    }
  }
  EXPECT_EQ(Snapshot(g_), before) << "a refused call wrote";

  for (const auto& who : callers) {
    for (const auto& r : routes) {
      if (!Passes(who, r.access)) continue;
      const auto reply = Send(r, who);
      EXPECT_NE(g_.check->last, std::optional<bool>(false))
          << r.method << " " << r.path << " / " << who.name << ": " << reply.body;
    }
  }
}

TEST_F(AccessTable, EveryGrpcOperationLetsExactlyItsKindsPass) {
  Captured services;
  g_.graph->grpc_router->RegisterAPI(services);
  std::map<std::string, frame::Access> kinds;
  for (const auto& op : g_.graph->grpc_router->Operations()) kinds[op.service + "/" + op.method] = op.access;
  const std::vector<Caller> callers = Callers(g_);
  size_t operations = 0;
  const std::string before = Snapshot(g_);
  for (const bool refused_pass : {true, false}) {
    for (const auto& b : services.bindings) {
      for (const auto& m : b.methods) {
        const std::string full = "/" + b.service + "/" + m.name;
        const frame::Access kind = kinds.at(b.service + "/" + m.name);
        operations += refused_pass ? 1 : 0;
        for (const auto& who : callers) {
          if (Passes(who, kind) == refused_pass) continue;
          g_.check->last.reset();
          api::Response answer;
          const bool answered = Call(m, full, who.token, nullptr, &answer);
          if (refused_pass) {
            EXPECT_FALSE(answered) << full << " / " << who.name;
            EXPECT_EQ(g_.check->last, std::optional<bool>(false)) << full << " / " << who.name;
          } else {
            EXPECT_NE(g_.check->last, std::optional<bool>(false)) << full << " / " << who.name;
            // Nor may the operation refuse, past the frame, a caller of a kind it declares
            // (its own object aside, which is the operation's to decide).
            if (kind != frame::Access::kOwn && g_.check->last == std::optional<bool>(true)) {
              EXPECT_FALSE(!answer.status() && answer.code() == errors::ErrNoPerm.code())
                  << full << " / " << who.name << " refused past the frame: " << answer.info();
            }
          }
        }
      }
    }
    if (refused_pass) {
      EXPECT_EQ(Snapshot(g_), before) << "a refused call wrote";
    }
  }
  EXPECT_EQ(operations, kinds.size());
}

// The two message reads run for an empty user whenever the token does not read: no token, a
// broken one, one of another project. A user's own token still reads his messages.
TEST_F(AccessTable, MessageReadsWithoutATokenThatReadsAnswerNothingOfAnyone) {
  const auto created = Fetch("POST", "/core/message", g_.Token(kProject, "root"),
                             R"({"id":"m1","optType":"add","user":[{"id":"alice"}]})");
  ASSERT_EQ(created.status, 200) << created.body;
  for (const std::string& token : {std::string(), std::string("Bearer not-a-token"), g_.Token("p2", "alice")}) {
    SCOPED_TRACE("token: " + token.substr(0, 20));
    const auto list = Fetch("GET", "/core/message?query=%7B%22withCount%22%3Atrue%7D", token);
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.body, "[]");
    EXPECT_EQ(list.Header("count"), "0");
    const auto one = Fetch("GET", "/core/message/m1", token);
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.body, "{}");
  }
  const auto own = Fetch("GET", "/core/message?query=%7B%22withCount%22%3Atrue%7D", g_.Token(kProject, "alice"));
  EXPECT_EQ(own.Header("count"), "1") << own.body;
}

// The table of docs/routes.md, as the registered routes and operations declare it.
std::string RoutesDocument(const http::Engine& engine, const router::GrpcRouter& services) {
  std::ostringstream out;
  out << "# Routes and who may call them\n\n"
      << "Generated from the route tables by `core/app/access_test.cc` (run it with\n"
      << "`CORE_WRITE_ROUTES=1` after changing a route); the kinds are those of\n"
      << "docs/architecture.md, \"Who may call a route\".\n\n"
      << "## HTTP\n\n| Method | Path | Caller |\n|---|---|---|\n";
  for (const auto& r : router::DeclaredRoutes(engine, "/core")) {
    out << "| " << r.method << " | `" << r.path << "` | " << frame::AccessName(r.access) << " |\n";
  }
  out << "\n## gRPC\n\n| Operation | Caller |\n|---|---|\n";
  for (const auto& op : services.Operations()) {
    out << "| `" << op.service << "/" << op.method << "` | " << (op.served ? frame::AccessName(op.access) : "not served")
        << " |\n";
  }
  return out.str();
}

TEST_F(AccessTable, RoutesDocumentIsTheDeclaredTable) {
  const std::string expected = RoutesDocument(server_->engine(), *g_.graph->grpc_router);
  const char* source = std::getenv("CORE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string path = std::string(source) + "/docs/routes.md";
  if (std::getenv("CORE_WRITE_ROUTES") != nullptr) std::ofstream(path) << expected;
  std::ifstream in(path);
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), expected) << "docs/routes.md is out of date: run this test with CORE_WRITE_ROUTES=1";
}

}  // namespace
}  // namespace app::access_test
