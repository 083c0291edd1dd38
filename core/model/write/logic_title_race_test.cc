// Creates of one title released together: the unique index of the model collection lets
// one be stored, the others answer the title check's own refusal (no database text).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "core/model/write/logic_write_test_support.h"
#include "lib/db/client_test_support.h"
#include "lib/errors/response_error.h"

namespace model {
namespace {

using testing::Doc;

class ModelTitleRaceTest : public testing::LogicWriteTest {};

TEST_P(ModelTitleRaceTest, TenCreatesOfOneTitleStoreOne) {
  // On PostgreSQL the creates come from two instances, each with its own connections.
  std::vector<std::unique_ptr<logic::TableSchema>> instances;
  std::vector<std::shared_ptr<db::Client>> clients{client_};
  if (dialect() == db::Dialect::kPostgres) clients.push_back(OpenClient());
  for (const auto& client : clients) {
    logic::Deps deps;
    deps.store = std::make_shared<store::TableSchema>(client, std::make_shared<layout::LayoutCaches>());
    deps.db = client;
    deps.role_edits = role_edits_;
    instances.push_back(std::make_unique<logic::TableSchema>(logic::Settings{"root"}, std::move(deps)));
  }
  // The collection exists before the race, as in a project that has models.
  Create(R"({"title":"Other","schema":{"properties":{}}})");

  constexpr int kCreates = 10;
  std::barrier start(kCreates);
  std::vector<int64_t> codes(kCreates, -1);
  std::vector<std::string> texts(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([&, i] {
      logic::TableSchema& models = *instances[i % instances.size()];
      start.arrive_and_wait();
      try {
        models.Create(c_, project_, user_, Doc(R"({"title":"Pump","schema":{"properties":{}}})"));
        codes[i] = 0;
      } catch (const errors::ResponseError& e) {
        codes[i] = e.code();
        texts[i] = e.Text();
      } catch (const std::exception& e) {
        texts[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& c : clients) {
    if (c != client_) c->Close();
  }

  int stored = 0;
  for (int i = 0; i < kCreates; ++i) {
    if (codes[i] == 0) {
      ++stored;
      continue;
    }
    EXPECT_EQ(codes[i], 120010003) << texts[i];
    EXPECT_NE(texts[i].find("名称[Pump]已被占用"), std::string::npos) << texts[i];
  }
  EXPECT_EQ(stored, 1);
  db::QueryOption q;
  q.filter = json::object{{"title", "Pump"}};
  EXPECT_EQ(client_->Count(c_, project_, "table", std::move(q), &entity::TableSchema().Table()), 1);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelTitleRaceTest);

}  // namespace
}  // namespace model
