// The pool limits of the settings: a small pool shared by more threads than connections,
// and no idle connection kept between statements.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/fixture_test_support.h"
#include "lib/db/settings.h"

namespace db::testing {
namespace {

class Pool : public EngineTest {};

TEST_P(Pool, FewConnectionsServeManyThreads) {
  LoadDevices(*client_, project_);
  client_->Close();
  settings_.max_open_conns = 2;
  settings_.max_idle_conns = 0;  // each statement opens its own connection
  settings_.max_lifetime = 1;
  client_ = NewClient(settings_);
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        Holder h;
        if (client_->FindFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"withCount":true})")),
                                &h) == 6) {
          ++reads;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(reads.load(), 30);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Pool);

}  // namespace
}  // namespace db::testing
