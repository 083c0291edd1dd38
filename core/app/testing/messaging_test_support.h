// The whole service with its messaging accounts pointed at one loopback HTTPS fake of the
// outside services (their paths do not meet), whose certificate a test CA signed and
// `Messaging.CAFile` names; the project's settings row holds the accounts' credentials.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/access_test_support.h"
#include "core/messaging/settings.h"
#include "lib/entity/kinds.h"
#include "lib/json/fields.h"
#include "lib/redis/client.h"
#include "lib/redis/script.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/test_certificates.h"
#include "lib/testing/refusals.h"

namespace messaging::testing_support {

using app::access_test::kProject;
using platform::fakes::HttpReply;

using ::testing_support::Doc;

class MessagingFixture : public app::access_test::ServiceFixture {
 protected:
  static constexpr const char* kVerificationToken = "verify-token-7";

  void SetUp() override {
    fake_ = std::make_unique<platform::fakes::FakeHttpServer>(ca_.IssueLoopback());
    bundle_ = ::testing::TempDir() + "messaging_ca_" + std::to_string(::getpid()) + ".pem";
    ca_.WriteBundle(bundle_);
    settings::Messaging& m = *g_.settings->messaging;
    m.wechat_url = m.wechat_work_url = m.dingtalk_url = m.sms_url = fake_->base_url();
    m.ca_file = bundle_;
    m.wechat_token = kVerificationToken;
    ConfigureMore(m);
    g_.settings->credential_key = "messaging-test-credential-key";
    ServiceFixture::SetUp();
    if (!g_.graph) return;  // a server is missing: the fixture skipped (or failed, in CI)
    SaveSettings(json::object{
        {"dingtalk", {{"appKey", "dk"}, {"appSecret", "ds-secret"}}},
        {"wechatEE", {{"corpid", "corp"}, {"secret", "ws-secret"}}},
        {"wechat", {{"appid", "wx-app"}, {"secret", "wx-secret"}}},
        {"sms", {{"appKey", "sms-key"}, {"appSecret", "sms-secret"}}},
    });
    for (const char* name : {"dingtalk_access_token", "wechatee_access_token", "access_token"}) {
      g_.graph->redis->Del({TokenKey(name)});
    }
  }
  // A suite's own changes of the settings before the service is built.
  virtual void ConfigureMore(settings::Messaging&) {}

  // The project's one settings row.
  void SaveSettings(json::object doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    auto& db = *g_.graph->db;
    db.UpdateTable(ctx::Context(), kProject, kind.TableName(), kind.Table());
    db::Holder stored;
    stored.type = &kind.Table();
    db.FindFilter(ctx::Context(), kProject, kind.TableName(), {}, &stored);
    for (const auto& row : stored.rows) {
      db.DeleteFilter(ctx::Context(), kProject, kind.TableName(),
                      db::QueryOption::FromJson(json::object{{"filter", {{"id", row.Text("id")}}}}));
    }
    doc["id"] = "s1";
    std::vector<db::Record> rows{{kind.ToEntity(doc, *g_.graph->credential_key), &kind.Table()}};
    db.Save(ctx::Context(), kProject, kind.TableName(), &rows);
  }

  static std::string TokenKey(const std::string& name) { return kProject + "@#$" + name; }
  std::optional<std::string> Cached(const std::string& name) { return g_.graph->redis->Get(TokenKey(name)); }
  // The key's remaining lifetime in seconds (-2 without the key).
  int64_t SecondsLeft(const std::string& name) {
    static const redisdb::Script ttl("return redis.call('TTL', KEYS[1])");
    return g_.graph->redis->Run(ttl, {TokenKey(name)}).integer;
  }

  platform::fakes::TestCa ca_;
  std::unique_ptr<platform::fakes::FakeHttpServer> fake_;
  std::string bundle_;
};

// The code of what the call throws (0 when it returns), and its text.
struct Thrown {
  int64_t code = 0;
  std::string text;
};
template <class F>
Thrown ThrownBy(F&& call) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    return {e.code(), e.what()};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
  return {};
}

}  // namespace messaging::testing_support
