// What the front tests of the domains share: a test engine with the project's database and
// Redis (and MQTT where a domain announces its changes), the tables and rows a test needs,
// some modules of the start order served on loopback, and HTTP calls as a user of the
// project.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/served_test_support.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"
#include "lib/mq/mq.h"
#include "lib/mq/mqtt_client.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace app::testing {

// `Base` is the engine fixture the domain's tests start from (the plain test engine, or one
// that creates the domain's tables first).
template <class Base = db::testing::EngineTest>
class FrontTest : public Base {
 protected:
  void TearDown() override {
    served_.reset();
    if (broker_) broker_->Close();
    Base::TearDown();
  }

  // The Redis of CORE_TEST_REDIS; leaves redis_ null when it is missing (the test then
  // skips, or fails in CI), so SetUp returns on `!redis_`.
  void ConnectRedis() {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(address));
  }
  // A client of the MQTT broker of CORE_TEST_MQTT; leaves broker_ null when it is missing.
  void ConnectBroker(const std::string& client_prefix) {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    settings::MQTT mqtt;
    std::tie(mqtt.host, mqtt.port) = mq::testing::HostPort(address);
    mqtt.client_id_prefix = client_prefix;
    mqtt.connect_timeout = 5;
    broker_ = mq::NewMQTTClient(mqtt);
  }

  // The project's database with these tables.
  void CreateTables(std::initializer_list<const entity::Schema*> kinds) {
    this->client_->CreateDB(this->project_);
    for (const entity::Schema* kind : kinds) {
      this->client_->UpdateTable(this->c_, this->project_, kind->TableName(), kind->Table());
    }
  }
  // Rows of one kind, each given as its document.
  void SaveDocs(const entity::Schema& kind, std::initializer_list<std::string_view> docs) {
    std::vector<db::Record> rows;
    for (std::string_view doc : docs) rows.push_back({kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()});
    this->client_->Save(this->c_, this->project_, kind.TableName(), &rows);
  }

  // Serves these entries of the start order over the test's engine, Redis and broker.
  void Serve(const std::set<std::string>& modules, const std::function<void(config::Config&)>& configure = nullptr,
             std::shared_ptr<auth::Storer> blacklist = nullptr,
             std::shared_ptr<const auth::SessionMarks> sessions = nullptr) {
    served_ = std::make_unique<ServedModules>(this->client_, redis_, broker_, modules, "root", configure,
                                              std::move(blacklist), std::move(sessions));
  }

  // One HTTP call in the project, with the user's project token unless `user` is empty.
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body,
                        const std::string& user, std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = std::move(headers);
    o.headers.push_back("x-request-project: " + this->project_);
    o.headers.push_back("Content-Type: application/json");
    if (!user.empty()) o.headers.push_back("Authorization: Bearer " + served_->TokenOf(this->project_, user));
    o.body = std::move(body);
    return http_test::Fetch(method, served_->http->Url(path), o);
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<mq::MQ> broker_;
  std::unique_ptr<ServedModules> served_;
};

}  // namespace app::testing
