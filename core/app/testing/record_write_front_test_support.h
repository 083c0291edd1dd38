// The record write routes as the service builds them, for tests and benchmarks: the start
// order's own modules from the route table to the record writes over the test engine, real
// Redis and the test broker, served on loopback HTTP, with a flow-trigger double that
// records each record flow it is asked to start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/statement_log_test_support.h"
#include "lib/http/factory.h"
#include "lib/redis/factory.h"
#include "core/app/config.h"
#include "core/frame/module/access.h"
#include "core/app/modules.h"
#include "core/flow/logic.h"
#include "core/media_library/logic.h"
#include "core/record/write/store/store_test_support.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "lib/auth/token_authority.h"
#include "lib/background/executor.h"
#include "lib/context/after_answer.h"
#include "lib/http/app.h"
#include "lib/http/test_server.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace record::write::testing {

// The record flows asked for: event type, request type and operation of each.
class RecordFlows : public flow::logic::Triggers {
 public:
  struct Call {
    std::string event_type, request_type, operation, user_id;
    json::object event, old;
  };
  void TriggerTableModifyFlow(const ctx::Context&, const std::string&, const std::string&, const std::string&,
                              const json::object&) const override {}
  void TriggerLoginFlow(const ctx::Context&, const std::string&, const json::object&,
                        const std::map<std::string, std::set<std::string>>&) const override {}
  void TriggerExtModifyFlow(const ctx::Context&, const std::string&, const std::string&,
                            const std::string& trigger_type, json::object& event, const json::object& old,
                            std::string_view operation, const std::string& user_id) const override {
    std::lock_guard lock(mu_);
    // As the engine does, the pass before a delete notes the flows the record matched.
    if (event.contains("_deleteTrigger")) event["_matchedFlows"] = json::array{"f1"};
    const json::value* type = event.if_contains("extFlowType");
    calls_.push_back({type && type->is_string() ? std::string(type->get_string()) : "", trigger_type,
                      std::string(operation), user_id, event, old});
    changed_.notify_all();
  }
  // Waits (generously) for n calls in all and answers them by event type (the starts run
  // apart, in no fixed order), then forgets them.
  std::vector<Call> Take(size_t n) const {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
    std::vector<Call> out = std::move(calls_);
    calls_.clear();
    std::stable_sort(out.begin(), out.end(), [](const Call& a, const Call& b) { return a.event_type < b.event_type; });
    return out;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<Call> calls_;
};

// The media library as a recorder of the paths it is asked to remove.
class RecordedMedia : public media_library::logic::MediaLibrary {
 public:
  void Delete(const ctx::Context&, const std::string&, const std::string&, const std::string&, const std::string& path,
              bool complete) const override {
    std::lock_guard lock(mu_);
    paths_.push_back(complete ? path : "(kept) " + path);
  }
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> paths_;
};

class FrontTest : public RecordStoreTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    RecordStoreTest::SetUp();
    if (!client_) return;
    std::string redis_addr, mqtt_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    REQUIRE_SERVER(mqtt_addr, "CORE_TEST_MQTT");
    client_->CreateDB(project_);
    broker_.Start(mqtt_addr, project_);
    redis_addr_ = redis_addr;
    auth::Options o;
    o.signing_key = "served-records-key";
    tokens_ = std::make_shared<auth::JWTAuth>(nullptr, o);
    Instance first = Serve(client_, /*own_hooks=*/true);
    graph_ = std::move(first.graph);
    modules_ = std::move(first.modules);
    http_ = std::move(first.http);
    // The saves of the tests share the service's layouts.
    layouts_ = graph_->Use<model::store::RecordLayouts>();
    store_ = std::make_shared<store::TableData>(client_, layouts_);
    reads_ = std::make_shared<record::store::Reads>(client_, layouts_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  // One service instance: the modules over the database client on its own graph, Redis
  // and the broker, served on loopback. `own_hooks` lets the test offer its own before
  // the modules (OfferBeforeModules).
  struct Instance {
    std::unique_ptr<frame::Graph> graph;
    std::vector<std::shared_ptr<frame::Module>> modules;
    std::unique_ptr<http_test::EngineServer> http;
  };
  Instance Serve(std::shared_ptr<db::Client> db, bool own_hooks = false) {
    Instance out;
    auto settings = std::make_shared<app::config::Config>();
    settings->app.root.user_name = kRoot;
    Configure(*settings);
    out.graph = std::make_unique<frame::Graph>(settings);
    frame::Graph& graph = *out.graph;
    graph.db = std::move(db);
    graph.redis = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr_));
    graph.mq = broker_.publisher();
    // The record flows start on the service's executor, so a test can wait for them.
    graph.background = std::make_shared<background::Executor>();
    graph.token_authority = tokens_;
    graph.Offer<flow::logic::Triggers>(flows_);
    graph.Offer<media_library::logic::MediaLibrary>(media_);
    if (own_hooks) OfferBeforeModules(graph);
    std::set<std::string> used = {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户",
                                  "角色", "数据权限", "模型",     "数据写入", "数据查询", "数据接口"};
    AddModules(used);
    out.modules = frame::BuildModules(app::StartOrderOf(used), graph, cleanup_);
    // The record logic's own rights are under test; the frame's kinds have their suite.
    graph.router->SetAccessCheck(AccessCheck());
    graph.router->SetRequestCheck(router::PassEveryRequest);
    app::RegisterRoutes(out.modules, *graph.router);

    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = run_mode_;
    const char* source = std::getenv("CORE_SOURCE_DIR");
    hs.locale_dir = std::string(source ? source : ".") + "/locales";
    out.http = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph.router, {}}, nullptr));
    return out;
  }

  // What a test offers the modules besides the doubles above, and the modules it adds
  // by their names in the start order.
  virtual void OfferBeforeModules(frame::Graph&) {}
  // The settings of each instance, before its modules are built.
  virtual void Configure(app::config::Config&) {}
  virtual void AddModules(std::set<std::string>&) {}
  // The caller kinds' check of the routes: every caller passes unless a test checks them.
  virtual std::shared_ptr<const frame::AccessCheck> AccessCheck() { return std::make_shared<frame::PassEveryCaller>(); }

  void TearDown() override {
    http_.reset();
    modules_.clear();
    cleanup_.Run();
    if (graph_ && graph_->redis) graph_->redis->Del({project_ + ":loginInfo"});
    graph_.reset();
    broker_.Stop();
    RecordStoreTest::TearDown();
  }

  // A user of the project; `super` makes an administrator.
  void SaveUser(const std::string& id, bool super = false) {
    json::object doc{{"id", id}, {"name", id}, {"isSuper", super}};
    std::vector<db::Record> rows{{entity::UserSchema().ToEntity(doc), &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &rows);
  }

  std::string TokenOf(const std::string& user) const {
    return tokens_->GenerateToken({"project"}, project_, user).GetAccessToken();
  }

  http_test::Reply Call(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& user = kRoot, std::vector<std::string> headers = {}) {
    return CallAt(*http_, method, path, body, user, std::move(headers));
  }
  // The same call to one instance's server.
  http_test::Reply CallAt(const http_test::EngineServer& server, const std::string& method, const std::string& path,
                          const std::string& body, const std::string& user = kRoot,
                          std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = std::move(headers);
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: application/json");
    o.headers.push_back("Authorization: Bearer " + TokenOf(user));
    o.body = body;
    return http_test::Fetch(method, server.Url(path), o);
  }

  static int64_t CodeIn(const http_test::Reply& r) {
    try {
      const json::value v = json::Parse(r.body);
      return v.is_object() && v.as_object().contains("code") ? v.as_object().at("code").to_number<int64_t>() : 0;
    } catch (const std::exception&) {
      return -1;
    }
  }

  // POSTs the record and answers its id ("" when refused).
  std::string Post(const std::string& model, const std::string& body, const std::string& user = kRoot) {
    auto r = Call("POST", "/core/t/" + model + "/d", body, user);
    EXPECT_EQ(r.status, 200) << body << " " << r.body;
    try {
      const json::value v = json::Parse(r.body);
      const json::value* id = v.is_object() ? v.as_object().if_contains("InsertedID") : nullptr;
      return id && id->is_string() ? std::string(id->get_string()) : std::string();
    } catch (const std::exception&) {
      return {};
    }
  }

  // A focus row of the user on the record.
  void SaveFocus(const std::string& model, const std::string& id, const std::string& user) {
    entity::Row f = entity::TableDataStatusFocus().NewRow();
    f.Set("tableId", model);
    f.Set("tableDataId", id);
    f.Set("userId", user);
    f.Set("focus", true);
    std::vector<db::Record> rows{{f, &entity::TableDataStatusFocus().Table()}};
    client_->Save(c_, project_, "table_data_focus", &rows);
  }

  // The record in its stored form, or an empty document.
  json::object Stored(const std::string& model, const std::string& id) {
    auto doc = reads_->Get(c_, project_, model, id, models_.at(model));
    return doc.value_or(json::object());
  }

  // The first segments of each message's topic ("logHandle", "tabledata", ...).
  std::vector<std::string> Kinds(const std::vector<mq::testing::Received>& messages) const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.topic.substr(0, m.topic.find("/" + project_ + "/")));
    return out;
  }

  mq::testing::ProjectSubscriber broker_;
  std::shared_ptr<RecordFlows> flows_ = std::make_shared<RecordFlows>();
  std::shared_ptr<RecordedMedia> media_ = std::make_shared<RecordedMedia>();
  std::shared_ptr<auth::JWTAuth> tokens_;
  std::string redis_addr_;
  // The frame's mode: "debug" shows a library's text, "release" (as shipped) only the
  // service's own.
  std::string run_mode_ = "debug";
  std::unique_ptr<frame::Graph> graph_;
  app::CleanupChain cleanup_;
  std::vector<std::shared_ptr<frame::Module>> modules_;
  std::unique_ptr<http_test::EngineServer> http_;
};

// A front test whose modules send their statements through a client that logs them, so
// that a test sees what one call sends.
template <class Base>
class StatementLogged : public Base {
 protected:
  void OfferBeforeModules(frame::Graph& graph) override {
    settings::Gorm logged = this->settings_;
    logged.log_level = 4;
    logged_ = db::NewClient(logged);
    graph.db = logged_;
    log_ = std::make_unique<db::testing::StatementLog>();
  }
  void TearDown() override {
    Base::TearDown();
    log_.reset();
    if (logged_) logged_->Close();
  }
  // The statements of the call, those it runs after its answer included.
  std::vector<std::string> StatementsOf(const std::function<void()>& call) {
    return log_->Of([&] {
      call();
      EXPECT_TRUE(ctx::WaitAfterAnswers(std::chrono::seconds(30)));
    });
  }

  std::unique_ptr<db::testing::StatementLog> log_;
  std::shared_ptr<db::Client> logged_;
};

}  // namespace record::write::testing
