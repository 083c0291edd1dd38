// Connections to a database server that went away: requests fail at once with the
// driver's error while one dial goes out per pause, and the client comes back by itself
// once the server answers again. Two relays stand in front of the server: cutting the inner
// one takes the server away while the outer one counts every dial the client makes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/fixture_test_support.h"
#include "lib/db/settings.h"
#include "lib/testing/servers.h"
#include "lib/testing/tcp_proxy.h"

namespace db::testing {
namespace {

class ServerDial : public EngineTest {
 protected:
  bool Reads() {
    try {
      Holder h;
      return client_->FindFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"withCount":true})")),
                                 &h) == 6;
    } catch (const std::exception&) {
      return false;
    }
  }
};

// Once without idle connections (every statement dials) and once with idle connections
// kept, which the server's going drops under the pool: these must be opened afresh, not
// refused as still open, once the server is back.
TEST_P(ServerDial, AnAwayServerIsDialledOncePerPauseAndReturns) {
  LoadDevices(*client_, project_);
  client_->Close();
  std::string* host = nullptr;
  int64_t* port = nullptr;
  if (GetParam() == EngineKind::kPostgres) {
    host = &settings_.postgres.host;
    port = &settings_.postgres.port;
  } else {
    host = &settings_.mysql.host;
    port = &settings_.mysql.port;
  }
  const std::string address = *host + ":" + std::to_string(*port), direct_host = *host;
  const int64_t direct_port = *port;
  for (const int idle : {0, 4}) {
    SCOPED_TRACE("idle connections kept: " + std::to_string(idle));
    testing_support::TcpProxy server(address);
    testing_support::TcpProxy counter(server.address());
    *host = "127.0.0.1";
    *port = counter.port();
    settings_.max_idle_conns = idle;
    client_ = NewClient(settings_);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Reads());

    server.Cut();
    const uint64_t before = counter.dials();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(Reads()) << i;
    // The first failed dial starts a pause of 0.1 s that doubles up to 2 s: a loop of fast
    // failures meets a few pauses at most, however many requests it makes.
    EXPECT_LE(counter.dials() - before, 6u);

    server.Resume();
    bool back = false;
    for (int i = 0; i < 300 && !back; ++i) {
      back = Reads();
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << "no read within 30 s of the server's return";
    client_->Close();
  }
  // The server itself again, for the clean-up.
  *host = direct_host;
  *port = direct_port;
  client_ = NewClient(settings_);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDial, ::testing::Values(EngineKind::kPostgres, EngineKind::kMySQL),
                         EngineName);

}  // namespace
}  // namespace db::testing
