#include "core/app/module/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/app/config/config.h"

namespace app {
namespace {

// Stands in for a shared client or a domain: its Close is recorded in the shared log.
class Recorded : public Module {
 public:
  Recorded(std::string name, std::vector<std::string>& closed) : name_(std::move(name)), closed_(closed) {}
  void Close() override { closed_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& closed_;
};

// The fallible steps of the service's start order, with a step that cannot fail between
// them, each failing in turn: the modules built before the failing one are closed newest
// first, the failing one is not, and its own error is what start-up reports.
TEST(BuildModules, AFailingModuleClosesTheOnesBeforeItNewestFirst) {
  const std::vector<std::string> order = {"Redis",         "etcd",      "platform client", "SQL client", "scheduler",
                                          "message queue", "file server", "time-series client", "websocket handler"};
  for (size_t failing = 0; failing <= order.size(); ++failing) {
    SCOPED_TRACE(failing < order.size() ? order[failing] : "none");
    std::vector<std::string> closed;
    std::vector<ModuleEntry> entries;
    for (size_t i = 0; i < order.size(); ++i) {
      entries.push_back({order[i], [&, i, name = order[i]](Graph&) -> std::shared_ptr<Module> {
                           if (i == failing) throw std::runtime_error(name + " refused");
                           return std::make_shared<Recorded>(name, closed);
                         }});
    }
    Graph graph(std::make_shared<config::Config>());
    CleanupChain cleanup;
    std::string error;
    size_t built = 0;
    try {
      built = BuildModules(entries, graph, cleanup).size();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_TRUE(closed.empty()) << "closed before the chain ran";
    cleanup.Run();

    std::vector<std::string> want(order.begin(), order.begin() + static_cast<long>(failing));
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(closed, want);
    if (failing < order.size()) {
      EXPECT_EQ(error, order[failing] + " refused");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(built, order.size());
    }
  }
}

struct Users {
  int count = 0;
};

TEST(Graph, ModulesUseWhatModulesBeforeThemOffer) {
  Graph graph(std::make_shared<config::Config>());
  EXPECT_THROW(graph.Use<Users>(), std::logic_error);  // the start order puts the user first
  auto users = std::make_shared<Users>();
  graph.Offer(users);
  EXPECT_EQ(graph.Use<Users>(), users);  // the one instance, shared
}

}  // namespace
}  // namespace app
