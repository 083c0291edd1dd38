// A committed model write answers success although a follow-up step fails: Redis goes away
// right after the commit, the cached definition is dropped once it is back.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/oplog/face/writer.h"
#include "core/model/write/logic_write_test_support.h"
#include "core/oplog/logic.h"
#include "lib/background/executor.h"
#include "lib/cache/keys.h"
#include "lib/cache/table_cache.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"
#include "lib/testing/tcp_proxy.h"

namespace model {
namespace {

using testing::Doc;

// The change log entry is written after the commit and before the cache drop: when the
// writer reads it back, a reader caches the definition of before (`meanwhile`), and Redis
// goes away.
class LogThatCutsRedis : public oplog::logic::Log {
 public:
  LogThatCutsRedis(std::shared_ptr<oplog::logic::Log> log, testing_support::TcpProxy* proxy,
                   std::function<void()> meanwhile)
      : log_(std::move(log)), proxy_(proxy), meanwhile_(std::move(meanwhile)) {}
  void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const override {
    log_->Create(c, project, row);
  }
  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override {
    auto entry = log_->Get(c, project, id);
    meanwhile_();
    proxy_->Cut();
    return entry;
  }
  json::object Document(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    auto entry = log_->Document(c, project, std::move(row));
    meanwhile_();
    proxy_->Cut();
    return entry;
  }

 private:
  std::shared_ptr<oplog::logic::Log> log_;
  testing_support::TcpProxy* proxy_;
  std::function<void()> meanwhile_;
};

class ModelFollowUpTest : public testing::LogicWriteTest {};

TEST_P(ModelFollowUpTest, ACommittedPatchAnswersSuccessWhenRedisGoesAwayAfterTheCommit) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  const std::string id = Create(R"({"title":"Before","schema":{"properties":{}}})");

  testing_support::TcpProxy proxy(server);
  auto direct = redisdb::NewClient(redisdb::testing::SingleNode(server));
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(proxy.address()));
  auto executor = std::make_shared<background::Executor>();
  logic::Deps deps;
  deps.store = store_;
  deps.db = client_;
  deps.role_edits = role_edits_;
  const std::string key = cache::GetKey({project_, "table"});
  const auto cached = [&] { return direct->HGet(key, id).has_value(); };
  redisdb::testing::OnExit drop([&] { direct->Del({key}); });
  deps.log = oplog::logic::NewWriter(client_, std::make_shared<LogThatCutsRedis>(oplog::logic::NewLog(client_), &proxy, [&] {
                                        direct->HSet(key, redisdb::FieldValues{{id, R"({"title":"Before"})"}});
                                      }),
                                      nullptr);
  deps.model_cache = std::make_shared<cache::TableCache>(cache::Sources{redis, nullptr});
  deps.background = executor;
  logic::TableSchema models(logic::Settings{"root"}, std::move(deps));

  // Answered as stored, though the cache drop after the commit failed.
  EXPECT_NO_THROW(models.Update(c_, project_, user_, id, Doc(R"({"title":"After"})")));
  EXPECT_EQ(RowText(id, "title"), "After");
  EXPECT_TRUE(cached()) << "Redis was away: the entry is still there";

  proxy.Resume();
  for (int i = 0; i < 600 && cached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(cached()) << "dropped in the background once Redis was back";
  EXPECT_EQ(executor->dropped(), 0u);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelFollowUpTest);

}  // namespace
}  // namespace model
