#include "core/frame/module/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>


namespace frame {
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
    Graph graph(nullptr);
    app::CleanupChain cleanup;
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
  Graph graph(nullptr);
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
  Graph graph(nullptr);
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
    EXPECT_EQ(std::string(e.what()), "no module offers frame::{anonymous}::DeclaredOnly");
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
    Graph graph(nullptr);
    app::CleanupChain cleanup;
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
  Graph graph(nullptr);
  app::CleanupChain cleanup;
  EXPECT_EQ(BuildModules({cache, settings}, graph, cleanup).size(), 2u);
  // Without the offering module at all the optional one is built alone.
  Graph alone(nullptr);
  EXPECT_EQ(BuildModules({settings}, alone, cleanup).size(), 1u);
  cleanup.Run();
}

// A record as the service's is built: a nested section, a secret, a list and a key given
// a second printed name.
struct Inner {
  std::string name = "root";
  std::string token;
  template <class V> void Fields(V& v) {
    v("Name", name);
    v.Secret("Token", token, "token");
  }
};
struct Record {
  Inner inner;
  int64_t limit = 7;
  std::vector<std::string> hosts{"a"};
  template <class V> void Fields(V& v) {
    v("Inner", inner);
    v("Limit", limit, "limit");
    v("Hosts", hosts);
  }
};

TEST(Sections, EachKeyIsFoundByItsPathAsTheTypeItsSectionDeclares) {
  auto record = std::make_shared<Record>();
  record->inner.token = "t";
  Graph graph(record);
  EXPECT_EQ(&graph.Section<Inner>("Inner"), &record->inner);
  EXPECT_EQ(graph.Section<std::string>("Inner.Name"), "root");
  EXPECT_EQ(graph.Section<std::string>("Inner.Token"), "t");
  EXPECT_EQ(graph.Section<int64_t>("Limit"), 7);
  EXPECT_EQ(graph.Section<std::vector<std::string>>("Hosts"), std::vector<std::string>{"a"});

  // A wrong path or type fails the module that asks, naming both types.
  EXPECT_THROW(graph.Section<std::string>("Missing"), std::logic_error);
  EXPECT_THROW(graph.Section<std::string>("inner.name"), std::logic_error);
  try {
    graph.Section<int>("Limit");
    FAIL() << "a key read as another type";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("Limit"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Graph(nullptr).root_user(), std::logic_error);
}

TEST(Sections, TheRecordLivesAsLongAsTheGraph) {
  std::weak_ptr<Record> held;
  {
    auto record = std::make_shared<Record>();
    held = record;
    Graph graph(std::move(record));
    EXPECT_FALSE(held.expired());
  }
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace frame
