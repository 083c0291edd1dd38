#include "core/frame/module/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/frame/config/config.h"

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

struct Roles {
  int count = 0;
};
// Declared only, as a module that passes a domain's logic on sees it.
struct DeclaredOnly;

// Each type is its own entry, found with or without const, and a type no module offers
// is named in the error.
TEST(Graph, EachTypeIsItsOwnEntryFoundWithOrWithoutConst) {
  Graph graph(std::make_shared<config::Config>());
  auto users = std::make_shared<Users>();
  auto roles = std::make_shared<const Roles>();
  graph.Offer(users);
  graph.Offer(roles);
  EXPECT_EQ(graph.Use<Users>(), users);
  EXPECT_EQ(graph.Use<const Users>(), users);
  EXPECT_EQ(graph.Use<Roles>(), roles);
  EXPECT_EQ(graph.Find<const Roles>(), roles);

  EXPECT_EQ(graph.Find<DeclaredOnly>(), nullptr);
  try {
    graph.Use<const DeclaredOnly>();
    ADD_FAILURE() << "no module offers it";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "no module offers app::{anonymous}::DeclaredOnly");
  }
  // An object of a declared-only class, as a module hands it from one domain to another.
  auto held = std::make_shared<int>(7);
  std::shared_ptr<DeclaredOnly> declared(held, reinterpret_cast<DeclaredOnly*>(held.get()));
  graph.Offer(declared);
  EXPECT_EQ(graph.Use<DeclaredOnly>(), declared);
  EXPECT_EQ(graph.Use<Users>(), users);
}

// A module that goes without what a later module offers would never see it: start-up
// stops there, naming both; in the right order both are built.
TEST(Graph, AnOrderThatTakesWhatIsOfferedLaterStopsStartUp) {
  const ModuleEntry cache{"cache", [](Graph& g) {
                            g.Offer(std::make_shared<Roles>());
                            return std::make_shared<Module>();
                          }};
  const ModuleEntry settings{"settings", [](Graph& g) {
                               g.Find<Roles>();  // optional: may be absent from the order
                               return std::make_shared<Module>();
                             }};
  {
    Graph graph(std::make_shared<config::Config>());
    CleanupChain cleanup;
    try {
      BuildModules({settings, cache}, graph, cleanup);
      ADD_FAILURE() << "the order was accepted";
    } catch (const std::logic_error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("模块 cache"), std::string::npos) << text;
      EXPECT_NE(text.find("模块 settings"), std::string::npos) << text;
    }
    cleanup.Run();
  }
  Graph graph(std::make_shared<config::Config>());
  CleanupChain cleanup;
  EXPECT_EQ(BuildModules({cache, settings}, graph, cleanup).size(), 2u);
  // Without the offering module at all the optional one is built alone.
  Graph alone(std::make_shared<config::Config>());
  EXPECT_EQ(BuildModules({settings}, alone, cleanup).size(), 1u);
  cleanup.Run();
}

}  // namespace
}  // namespace app
