// The root user's row is his alone, and an application acts for the service only when root
// made it: an administrator's application, with its token from the token exchange, is an
// ordinary user of the project over HTTP and gRPC, whatever it claims.
#include <gtest/gtest.h>

#include "core/app/access_test_support.h"
#include "lib/crypto/password.h"
#include "lib/format/sprintf.h"

namespace app::access_test {
namespace {

const std::vector<std::string> kAsService = {"Request-Type: service"};

class RootRow : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string boss = g_.Token(kProject, "boss");
    ASSERT_EQ(Fetch("POST", "/core/app", boss, R"({"id":"admapp","name":"adm-app-key","password":"adm-app-secret-1"})")
                  .status,
              200);
    admin_app_ = Exchange("adm-app-key", "adm-app-secret-1");
    ASSERT_FALSE(admin_app_.empty());
    // app1 was made by root: its exchanged token is the service's.
    ASSERT_EQ(Fetch("PATCH", "/core/app/app1", g_.Token(kProject, "root"), R"({"name":"root-app-key"})").status, 200);
    root_app_ = Exchange("root-app-key", "s3");
    ASSERT_FALSE(root_app_.empty());
  }

  // The application's token as GET /core/auth/token gives it.
  std::string Exchange(const std::string& key, const std::string& secret) {
    const auto reply = Fetch("GET", "/core/auth/token?appkey=" + key + "&appsecret=" + secret, "");
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (reply.status != 200) return {};
    return std::string(json::Parse(reply.body).at("accessToken").as_string());
  }

  entity::Row Stored(const std::string& id) {
    entity::Row row;
    g_.graph->db->FindByID(ctx::Context(), kProject, "user", id, &row, &entity::UserSchemaNoStruct().Table());
    return row;
  }

  std::string admin_app_, root_app_;
};

TEST_F(RootRow, EveryFieldRefusesEveryOtherCallerOverHttp) {
  const std::string root = g_.Token(kProject, "root");
  struct Caller {
    const char* name;
    std::string token;
    std::vector<std::string> headers;
  } others[] = {
      {"administrator", g_.Token(kProject, "boss"), {}},
      {"administrator as service", g_.Token(kProject, "boss"), kAsService},
      {"administrator's application as service", admin_app_, kAsService},
      {"root's application as service", root_app_, kAsService},
  };
  struct Field {
    const char* name;
    const char* method;
    std::string body;       // what the others try
    std::string root_body;  // what root himself does with the field
    long refused = 401;
  } fields[] = {
      {"name", "PATCH", R"({"name":"r00t"})", R"({"name":"root"})"},
      {"disabled", "PATCH", R"({"disabled":true})", R"({"disabled":false})"},
      {"status", "PATCH", R"({"status":"close"})", R"({"status":"active"})"},
      {"roles", "PATCH", R"({"rolesIds":[]})", R"({"rolesIds":[]})"},
      {"departments", "PATCH", R"({"department":[]})", R"({"department":[]})"},
      {"isSuper", "PATCH", R"({"isSuper":false})", R"({"isSuper":true})"},
      {"replacement", "PUT", R"({"name":"root","password":"taken1"})", ""},
      {"deletion", "DELETE", "", "", 400},  // nobody deletes root: the frame or the rule refuses
      // Last: root's own change of it ends his tokens.
      {"password", "PATCH", R"({"password":"taken1","password2":"taken1"})",
       R"({"password":"root-new","password2":"root-new","old_password":"root-pass"})"},
  };
  const std::string before = Snapshot(g_);
  for (const auto& f : fields) {
    for (const auto& who : others) {
      const auto reply = Fetch(f.method, "/core/user/root", who.token, f.body, who.headers);
      EXPECT_TRUE(reply.status == 401 || reply.status == f.refused) << f.name << " / " << who.name << ": " << reply.body;
    }
  }
  EXPECT_EQ(Snapshot(g_), before);
  EXPECT_TRUE(crypto::VerifyPassword(Stored("root").Text("password"), "root-pass"));
  // Root logs in and writes his own row (the password last: it ends his tokens).
  ASSERT_EQ(Fetch("POST", "/core/auth/login", "", R"({"username":"root","password":"root-pass"})").status, 200);
  for (const auto& f : fields) {
    if (f.root_body.empty()) continue;
    const auto reply = Fetch(f.method, "/core/user/root", root, f.root_body);
    EXPECT_EQ(reply.status, 200) << f.name << ": " << reply.body;
  }
  EXPECT_TRUE(crypto::VerifyPassword(Stored("root").Text("password"), "root-new"));
}

TEST_F(RootRow, GrpcWritesOfRootAreRootsAlone) {
  Captured services;
  g_.graph->grpc_router->RegisterAPI(services);
  const rpc::MethodBinding& update = Operation(services, "/core.UserService/Update");
  const auto root_password = [](google::protobuf::Message& m) {
    auto& r = static_cast<api::UpdateRequest&>(m);
    r.set_id("root");
    r.set_data(R"({"password":"taken1","password2":"taken1"})");
  };
  const std::string before = Snapshot(g_);
  EXPECT_FALSE(Call(update, "/core.UserService/Update", admin_app_, root_password));
  EXPECT_FALSE(Call(update, "/core.UserService/Update", root_app_, root_password)) << "the service is not root";
  EXPECT_EQ(Snapshot(g_), before);
  EXPECT_TRUE(Call(update, "/core.UserService/Update", g_.Token(kProject, "root"), [](google::protobuf::Message& m) {
    auto& r = static_cast<api::UpdateRequest&>(m);
    r.set_id("root");
    r.set_data(R"({"nickName":"R"})");
  }));
}

TEST_F(RootRow, AnAdministratorsApplicationIsNoService) {
  // Over HTTP it claims the service in vain: it may change no other user.
  const std::string before = Snapshot(g_);
  EXPECT_EQ(Fetch("PATCH", "/core/user/alice", admin_app_, R"({"nickName":"Al"})", kAsService).status, 401);
  EXPECT_EQ(Fetch("POST", "/core/user", admin_app_, R"({"name":"made","password":"made1"})", kAsService).status, 401);
  EXPECT_EQ(Snapshot(g_), before);
  // Root's application does, as the service.
  EXPECT_EQ(Fetch("PATCH", "/core/user/alice", root_app_, R"({"nickName":"Al"})", kAsService).status, 200);

  // Over gRPC every operation of the service refuses it at the frame.
  Captured services;
  g_.graph->grpc_router->RegisterAPI(services);
  const std::string unchanged = Snapshot(g_);
  for (const char* full : {"/core.UserService/Create", "/core.UserService/Update", "/core.TableSchemaService/Update",
                           "/core.TableSchemaService/Create", "/core.TableDataService/QueryByDB"}) {
    g_.check->last.reset();
    EXPECT_FALSE(Call(Operation(services, full), full, admin_app_, [](google::protobuf::Message& m) {
      if (auto* r = dynamic_cast<api::CreateRequest*>(&m)) r->set_data(R"({"name":"s","password":"s1","isSuper":true})");
      if (auto* r = dynamic_cast<api::UpdateRequest*>(&m)) {
        r->set_id("probe1");
        r->set_data(R"({"isSuper":true,"title":"taken"})");
      }
    })) << full;
    EXPECT_EQ(g_.check->last, std::optional<bool>(false)) << full;
  }
  EXPECT_EQ(Snapshot(g_), unchanged);
  // Its token is still a user's: it reads what an ordinary user reads.
  EXPECT_EQ(Fetch("GET", "/core/user/admapp", admin_app_).status, 200);
}

TEST_F(RootRow, OnlyRootSetsTheAdministratorFlag) {
  const std::string boss = g_.Token(kProject, "boss"), root = g_.Token(kProject, "root");
  const auto super = [&](const std::string& id) { return Stored(id).Get("isSuper") == entity::Value(true); };
  const std::string before = Snapshot(g_);
  EXPECT_EQ(Fetch("PATCH", "/core/user/probe1", boss, R"({"isSuper":true})").status, 401);
  EXPECT_EQ(Fetch("POST", "/core/user", boss, R"({"name":"s2","password":"s2s2","isSuper":true})").status, 401);
  EXPECT_EQ(Fetch("PUT", "/core/user/probe1", boss, R"({"name":"probe1","isSuper":true})").status, 401);
  EXPECT_EQ(Fetch("PATCH", "/core/user/boss", boss, R"({"isSuper":false})").status, 401) << "nor takes it";
  EXPECT_EQ(Snapshot(g_), before);
  // An administrator's write that leaves the flag as it is passes.
  EXPECT_EQ(Fetch("PATCH", "/core/user/probe1", boss, R"({"isSuper":false,"nickName":"p"})").status, 200);
  EXPECT_EQ(Fetch("PUT", "/core/user/boss", boss, R"({"name":"boss"})").status, 200);
  EXPECT_TRUE(super("boss")) << "another's replacement keeps the stored flag";

  // Root's replacement stores the flag it carries; absent, none (his own row keeps it).
  ASSERT_EQ(Fetch("PUT", "/core/user/probe1", root, R"({"name":"probe1","isSuper":true})").status, 200);
  EXPECT_TRUE(super("probe1"));
  ASSERT_EQ(Fetch("PUT", "/core/user/probe1", root, R"({"name":"probe1"})").status, 200);
  EXPECT_FALSE(super("probe1"));
  ASSERT_EQ(Fetch("PUT", "/core/user/root", root, R"({"name":"root"})").status, 200);
  EXPECT_TRUE(super("root"));
}

}  // namespace
}  // namespace app::access_test
