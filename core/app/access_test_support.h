// The whole service's object graph on SQLite and the test servers, with a project holding
// one caller of each kind, for the tests that go over every route and operation.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "lib/db/settings.h"
#include "lib/http/factory.h"
#include "api/api.pb.h"
#include "lib/db/client_test_support.h"
#include "lib/db/server_settings_test_support.h"
#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/app/clients/pending_mq.h"
#include "core/auth/app_user.h"
#include "core/auth/login_limit_store.h"
#include "core/auth/registered_projects.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "core/model/logic_impl.h"
#include "core/user/logic_impl.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/test_server.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "lib/grpc/metadata.h"

namespace app::access_test {

// The suites of this file run side by side on one Redis, where a password change or a
// disabled account marks its user's tokens; a project of each process keeps them apart.
inline const std::string kProject = "p" + std::to_string(::getpid());

// Passes every decision to the service's own check and keeps the last one.
class RecordingCheck : public frame::AccessCheck {
 public:
  explicit RecordingCheck(std::shared_ptr<const frame::AccessCheck> real) : real_(std::move(real)) {}
  void Require(const ctx::Context& c, frame::Access kind, const frame::Presented& p) const override {
    try {
      real_->Require(c, kind, p);
    } catch (...) {
      last = false;
      throw;
    }
    last = true;
  }
  // Empty when no check ran (a public route, or a refusal before the route).
  mutable std::optional<bool> last;

 private:
  std::shared_ptr<const frame::AccessCheck> real_;
};

struct Caller {
  std::string name;
  std::string token;  // the access token, empty for none
  // The kinds this caller may pass.
  std::vector<frame::Access> passes;
};

// Builds the graph from a fresh SQLite file; call Start() after the servers were found.
struct ServiceGraph {
  std::string dir;
  std::shared_ptr<config::Config> settings = std::make_shared<config::Config>();
  std::unique_ptr<frame::Graph> graph;
  CleanupChain chain;
  std::vector<std::shared_ptr<frame::Module>> modules;
  std::shared_ptr<RecordingCheck> check;
  // Where the service keeps its tables, when not in the SQLite file of `dir`.
  std::function<void(settings::Gorm&)> database;

  void Start(const std::string& redis, const std::string& etcd, const std::string& mqtt) {
    dir = testing_support::MakeTempDir("core-access-");
    settings::App& s = settings->app;
    s.redis.addrs = {redis};
    s.etcd.endpoints = {etcd};
    s.etcd.dial_timeout = 10;
    s.jwt_auth.signing_key = "access-key";
    s.root.user_name = "root";
    s.run_mode = "release";
    s.gorm.db_type = "sqlite3";
    s.gorm.sqlite3.path = dir + "/core.db";
    if (database) database(s.gorm);
    s.mq.mq_type = "mqtt";
    s.mq.mqtt.host = mqtt.substr(0, mqtt.rfind(':'));
    s.mq.mqtt.port = std::stoi(mqtt.substr(mqtt.rfind(':') + 1));
    s.mq.mqtt.connect_timeout = 10;
    s.mq.mqtt.client_id_prefix = "core-access";
    if (auto influx = testing_support::ServerAddress("CORE_TEST_INFLUXDB")) s.tsdb.influx.addr = "http://" + *influx;
    graph = std::make_unique<frame::Graph>(settings);
    // As start-up makes it (core/app/init.cc), for a suite that sets the key.
    if (!settings->credential_key.empty()) {
      graph->credential_key = std::make_shared<entity::CredentialKey>(settings->credential_key);
    }
    graph->Offer(std::make_shared<PendingMQ>(s.mq));
    modules = frame::BuildModules(StartOrder(), *graph, chain);
    // Every decision of both servers passes through the recorder.
    check = std::make_shared<RecordingCheck>(graph->router->access_check());
    graph->router->SetAccessCheck(check);
    graph->grpc_router->SetAccessCheck(check);
    RegisterRoutes(modules, *graph->router);
    RegisterProviders(modules, *graph->grpc_router);
  }
  ~ServiceGraph() {
    chain.Run();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::string Token(const std::string& project, const std::string& user) const {
    return graph->token_authority->GenerateToken({"project"}, project, user).GetAccessToken();
  }
};

// Everything stored that a refused call could have touched, as text.
inline std::string Snapshot(ServiceGraph& g) {
  std::string out;
  for (const entity::Schema* kind : {&entity::UserSchemaNoStruct(), &entity::UserRole(), &entity::RoleSchema(),
                                     &entity::TableSchema(), &entity::SettingSchema(), &entity::UserDept()}) {
    db::Holder rows;
    rows.type = &kind->Table();
    try {
      g.graph->db->FindFilter(ctx::Context(), kProject, kind->TableName(), {}, &rows);
    } catch (const std::exception&) {
      continue;  // a table no one wrote yet
    }
    for (const auto& r : rows.rows) out += json::Marshal(kind->FromEntity(r)) + "\n";
  }
  return out;
}

// Captures the guarded bindings the gRPC server would be given.
class Captured : public rpc::ServiceRegistry {
 public:
  void Add(rpc::ServiceBinding binding) override { bindings.push_back(std::move(binding)); }
  std::vector<rpc::ServiceBinding> bindings;
};

class NoPieces : public rpc::StreamReader {
 public:
  bool Read(google::protobuf::Message&) override { return false; }
};
class Discard : public rpc::StreamWriter {
 public:
  bool Write(const google::protobuf::Message&) override { return true; }
};

// Runs one operation with the token (none when empty) and a request message that the
// caller may fill; false when it threw. `answer`, when given, receives a unary call's reply,
// or the code and text of the response error it threw.
inline bool Call(const rpc::MethodBinding& m, const std::string& full, const std::string& token,
                 const std::function<void(google::protobuf::Message&)>& fill = nullptr,
                 api::Response* answer = nullptr) {
  rpc::metadata::MD md{{"x-request-project", kProject}};
  if (!token.empty()) md.emplace("authorization", token);
  const ctx::Context c = ctx::Context().With(rpc::metadata::kIncomingKey, md);
  try {
    api::Response reply;
    if (m.unary) {
      auto* factory = google::protobuf::MessageFactory::generated_factory();
      std::unique_ptr<google::protobuf::Message> request(factory->GetPrototype(m.request_type)->New());
      if (fill) fill(*request);
      rpc::UnaryCall call{c, full, request.get(), &reply};
      m.unary(call);
      if (answer) *answer = reply;
    } else if (m.client_stream) {
      rpc::StreamCall call{c, full};
      NoPieces none;
      m.client_stream(call, none, reply);
    } else if (m.server_stream) {
      rpc::StreamCall call{c, full};
      Discard out;
      api::GetOrDeleteRequest request;
      m.server_stream(call, request, out);
    }
    return true;
  } catch (const errors::ResponseError& e) {
    if (answer) {
      answer->set_status(false);
      answer->set_code(e.code());
      answer->set_info(e.what());
    }
    return false;
  } catch (...) {
    return false;
  }
}

// The guarded operation by its full name ("/core.UserService/Update").
inline const rpc::MethodBinding& Operation(const Captured& services, const std::string& full) {
  for (const auto& b : services.bindings) {
    for (const auto& m : b.methods) {
      if ("/" + b.service + "/" + m.name == full) return m;
    }
  }
  throw std::logic_error("no operation " + full);
}

// The graph's routes on loopback HTTP behind the token check as start-up wires it: an
// application's login result and row decide whether it may claim to be the service, and
// only registered projects pass.
struct Served {
  std::shared_ptr<auth::RegisteredProjects> projects;
  std::unique_ptr<http_test::EngineServer> server;
};
inline Served Serve(ServiceGraph& g) {
  Served out;
  out.projects = std::make_shared<auth::RegisteredProjects>(g.graph->db, "root");
  const auth::TokenCheck token_check{
      g.graph->token_authority, "root", auth::AppUserLookup(g.graph->Use<auth::store::LoginLimit>(), g.graph->db, "root"),
      [projects = out.projects](const std::string& project) { return projects->Exists(project); }};
  out.server = std::make_unique<http_test::EngineServer>(http::BuildEngine(
      g.settings->app, http::Http{g.graph->router, {auth::HttpTokenMiddleware(token_check)}}, nullptr));
  return out;
}

// A request naming the project, with the token (none when empty) and a JSON body (none when empty).
inline http_test::Reply FetchIn(http_test::EngineServer& server, const std::string& project,
                                const std::string& method, const std::string& path, const std::string& token,
                                const std::string& body = "", const std::vector<std::string>& headers = {}) {
  http_test::Options o;
  o.headers = {"X-Request-Project: " + project};
  o.headers.insert(o.headers.end(), headers.begin(), headers.end());
  if (!token.empty()) o.headers.push_back("Authorization: Bearer " + token);
  if (!body.empty()) {
    o.headers.push_back("Content-Type: application/json");
    o.body = body;
    o.has_body = true;
  }
  return http_test::Fetch(method, server.Url(path), o);
}

// Points the graph's tables at the engine's test server (SQLite: the graph's own file);
// without the server the test is skipped (failed in CI) and the graph is left as it is.
inline void UseEngine(ServiceGraph& g, db::testing::EngineKind engine) {
  std::string server;
  switch (engine) {
    case db::testing::EngineKind::kSQLite: break;
    case db::testing::EngineKind::kPostgres:
      REQUIRE_SERVER(server, "CORE_TEST_POSTGRES");
      g.database = [server](settings::Gorm& s) {
        s.db_type = "postgres";
        s.postgres = db::testing::PostgresSettings(server);
      };
      break;
    case db::testing::EngineKind::kMySQL:
      REQUIRE_SERVER(server, "CORE_TEST_MYSQL");
      g.database = [server](settings::Gorm& s) {
        s.db_type = "mysql";
        s.mysql = db::testing::MySQLSettings(server);
        s.mysql.parameters = "charset=utf8mb4&parseTime=True&loc=Local";
      };
      break;
  }
}

// Starts the graph on the test servers; without one the test is skipped (failed in CI)
// and the graph stays unbuilt.
inline void StartOnTestServers(ServiceGraph& g) {
  std::string redis, etcd, mqtt;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  REQUIRE_SERVER(etcd, "CORE_TEST_ETCD");
  REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
  g.Start(redis, etcd, mqtt);
}

// The graph with the project's callers: root (registered), "alice" (ordinary), "boss" (an
// administrator by the flag), "app1" (an application user root created), and the probe
// objects "probe1" (a user and a model of root's), served on loopback HTTP.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartOnTestServers(g_);
    if (!g_.graph) return;
    const ctx::Context c;
    auto users = g_.graph->Use<user::logic::User>();
    users->RegisterAdmin(c, kProject, "127.0.0.1", json::object{{"password", "root-pass"}});
    const user::logic::Caller root{"root", "127.0.0.1", "user"};
    for (json::object doc :
         {json::object{{"id", "alice"}, {"name", "alice"}, {"password", "alice-pass"}},
          json::object{{"id", "boss"}, {"name", "boss"}, {"password", "boss-pass"}, {"isSuper", true}},
          json::object{{"id", "probe1"}, {"name", "probe1"}, {"password", "probe-pass"}},
          json::object{{"id", "app1"}, {"name", "app1"}, {"type", "app"}, {"password", "s3"}}}) {
      users->Create(c, kProject, root, doc);
    }
    g_.graph->Use<model::logic::TableSchema>()->Create(c, kProject, {"root", "127.0.0.1", "user"},
                                                       json::object{{"id", "probe1"}, {"title", "探针"}});
    Served served = Serve(g_);
    projects_ = std::move(served.projects);
    server_ = std::move(served.server);
  }

  // A request of the project with the token (none when empty) and a JSON body (none when empty).
  http_test::Reply Fetch(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "", const std::vector<std::string>& headers = {}) {
    return FetchIn(kProject, method, path, token, body, headers);
  }
  // The same, naming another project.
  http_test::Reply FetchIn(const std::string& project, const std::string& method, const std::string& path,
                           const std::string& token, const std::string& body = "",
                           const std::vector<std::string>& headers = {}) {
    return access_test::FetchIn(*server_, project, method, path, token, body, headers);
  }

  ServiceGraph g_;
  std::shared_ptr<auth::RegisteredProjects> projects_;
  std::unique_ptr<http_test::EngineServer> server_;
};

}  // namespace app::access_test
