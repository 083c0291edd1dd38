/*
 * Tests how the client's settings are completed and how NewClient builds a client from them. The
 * first tests call CompleteFromSection on literal trees. The fixture tests run the full
 * construction against an in-memory settings store and registry, and they share the process-wide
 * configuration tree, which therefore has to be cleared around each test. The last test uses one
 * client from many threads against a fake gRPC server.
 */
#include "platform/client/client.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <thread>

#include "lib/config/store.h"
#include "platform/client/settings_merge.h"
#include "platform/client/test_doubles.h"

namespace platform::client {
namespace {

using testing::InstanceOf;
using testing::MemoryRegistry;
using testing::TokenReply;

// get_object() throws when the text is valid JSON but not an object, so a mistyped literal fails
// its test.
config::Tree TreeOf(const char* json) { return boost::json::parse(json).get_object(); }

TEST(CompleteFromSection, FillsWhatTheGivenSettingsLeaveEmpty) {
  Config given;
  given.etcd_config = "/given";
  given.project_id = "given-project";
  given.ak = "given-ak";
  given.metadata = {{"zone", "a"}};
  given.services["core"].metadata = {{"env", "prod"}};
  given.timeout = 0;

  // The section is written with capitals to show that its member names are matched without regard
  // to case. Two of its values, "EtcdConfig" and "ProjectId", win over given ones; for the others
  // the given value has precedence.
  const Config got = CompleteFromSection(given, TreeOf(R"({"App":{"API":{
      "EtcdConfig":"/section", "ProjectId":"section-project", "AK":"section-ak", "SK":"section-sk",
      "Type":"tenant", "Timeout":30, "Metadata":{"Zone":"b","Rack":"r1"},
      "Services":{"Core":{"Metadata":{"Env":"dev","Tier":"t"}},"Flow":{"Metadata":{"A":"1"}}}}}})"));

  EXPECT_EQ(got.etcd_config, "/section");      // replaces even a given value
  EXPECT_EQ(got.project_id, "section-project");  // likewise
  EXPECT_EQ(got.ak, "given-ak");               // a given value stays
  EXPECT_EQ(got.sk, "section-sk");             // an empty one is filled
  EXPECT_EQ(got.type, "tenant");
  EXPECT_EQ(got.timeout, 30u);                 // 0 counts as empty
  // Maps are filled key by key, not as a whole: the section's "Zone" meets the given "zone" and
  // loses to "a", while "Rack" is new and arrives as "rack".
  EXPECT_EQ(got.metadata, (settings::StringMap{{"zone", "a"}, {"rack", "r1"}}));
  EXPECT_EQ(got.services.at("core").metadata, (settings::StringMap{{"env", "prod"}, {"tier", "t"}}));
  // A service that the given settings do not mention is added from the section.
  EXPECT_EQ(got.services.at("flow").metadata, (settings::StringMap{{"a", "1"}}));
}

TEST(CompleteFromSection, KeepsAGivenTimeoutAndAnAbsentSectionChangesNothing) {
  Config given;
  given.timeout = 5;
  given.sk = "s";
  EXPECT_EQ(CompleteFromSection(given, TreeOf(R"({"App":{"API":{"timeout":60}}})")).timeout, 5u);
  // No "App", no "API", an empty section and a section that is a text each leave the settings as
  // they were, without an error. The next test shows that a wrong kind inside the section does
  // fail.
  for (const char* tree : {R"({})", R"({"App":{}})", R"({"App":{"API":{}}})", R"({"App":{"API":"flat"}})"}) {
    const Config same = CompleteFromSection(given, TreeOf(tree));
    EXPECT_EQ(same.timeout, 5u) << tree;
    EXPECT_EQ(same.sk, "s") << tree;
  }
}

TEST(CompleteFromSection, AValueOfTheWrongKindFailsTheCopyBack) {
  try {
    CompleteFromSection(Config{}, TreeOf(R"({"App":{"API":{"timeout":"soon"}}})"));
    ADD_FAILURE() << "a text timeout was taken";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix, so the conversion's own wording after the comma is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("复制结构配置错误, ", 0), 0u) << e.what();
  }
}

// The etcd keys of the settings document, as a real etcd would answer a prefix read.
class DocumentStore final : public config::EtcdConn {
 public:
  config::KeyValues GetPrefix(const std::string& prefix) override {
    // Recorded before the failure check, so the prefix is known even for a read that throws.
    read_prefix = prefix;
    if (unreachable) throw std::runtime_error("etcd unreachable");
    config::KeyValues out;
    for (const auto& [key, value] : keys) {
      if (key.rfind(prefix, 0) == 0) out.emplace_back(key, value);
    }
    return out;
  }
  void Close() override {}

  config::KeyValues keys;
  std::string read_prefix;
  bool unreachable = false;
};

class NewClientTest : public ::testing::Test {
 protected:
  // NewClient leaves what it merged in the process-wide tree, so without clearing a test would
  // start from the document of an earlier one.
  void SetUp() override { config::Store::Global().Clear(); }
  void TearDown() override {
    config::Store::Global().Clear();
    // Done here and not in the test body, so the variable is gone even when an assertion ends the
    // test early; NewClient reads the environment and would otherwise pick it up in later tests.
    unsetenv("App.API.ak");
  }

  // Clients hold references into these two, which outlive them because a test body's locals are
  // destroyed before the fixture.
  DocumentStore etcd_;
  MemoryRegistry registry_;
};

TEST_F(NewClientTest, WithoutADocumentTheGivenSettingsStandWithTheDefaultTimeout) {
  Config given;
  given.ak = "a";
  auto client = NewClient(etcd_, registry_, given);
  EXPECT_EQ(etcd_.read_prefix, "/dovrin/config/pro.json");
  EXPECT_EQ(client->config().ak, "a");
  EXPECT_EQ(client->config().timeout, 120u);
  EXPECT_EQ(client->config().etcd_config, "/dovrin/config/pro.json");
  // Only the algorithm service is connected (its REST client and its connection).
  EXPECT_EQ(registry_.resolves(), 2);
  client->Close();
  // Close has to end the watches that connecting the algorithm service opened.
  EXPECT_EQ(registry_.open_watches(), 0u);
}

TEST_F(NewClientTest, TheDocumentJoinsTheTreeAndTheEnvironmentWinsOverIt) {
  config::Store::Global().Merge(TreeOf(R"({"App":{"Tags":{"a":"1"},"API":{"Type":"project"}}})"));
  // The prefix read for "/platform/" returns the first key and leaves out "/other/x.json". No
  // App.Secret is set, so the placeholder resolves to the text after its colon, "fallback".
  etcd_.keys = {{"/platform/pro.json", R"({"App":{"API":{"ak":"from-document","sk":"${App.Secret:fallback}"},
                                         "Tags":"flat"}, "Shared":{"Zone":"z1"}})"},
                {"/other/x.json", R"({"App":{"API":{"ak":"elsewhere"}}})"}};
  Config given;
  given.etcd_config = "/platform/";
  given.type = "project";

  auto client = NewClient(etcd_, registry_, given);
  EXPECT_EQ(client->config().ak, "from-document");
  EXPECT_EQ(client->config().sk, "fallback");
  const config::Tree tree = config::Store::Global().Snapshot();
  EXPECT_EQ(tree.at("App").at("Tags"), boost::json::parse(R"({"a":"1"})")) << "a text of the document replaced a map";
  // The document's "Zone" is read back as "zone", so code that reads the merged tree directly has
  // to expect the lower-case name.
  EXPECT_EQ(config::FindKey(tree, "shared")->at("zone"), "z1");

  setenv("App.API.ak", "from-environment", 1);
  // Drops what the first construction merged, so the second value can come only from the document
  // and the environment. The given settings leave ak empty, which lets the section supply it.
  config::Store::Global().Clear();
  EXPECT_EQ(NewClient(etcd_, registry_, given)->config().ak, "from-environment");
}

TEST_F(NewClientTest, AnUnreadableDocumentFailsConstruction) {
  etcd_.unreachable = true;
  try {
    NewClient(etcd_, registry_, Config{});
    ADD_FAILURE() << "constructed without its document";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "加载配置中心错误, etcd unreachable");
  }
  etcd_.unreachable = false;
  // The key has to start with the default prefix, because the settings here name none; otherwise
  // the broken text would not be read at all.
  etcd_.keys = {{"/dovrin/config/pro.json", "{not json"}};
  EXPECT_THROW(NewClient(etcd_, registry_, Config{}), std::runtime_error);
}

TEST_F(NewClientTest, AnAlgorithmServiceThatCannotBeFollowedFailsConstruction) {
  registry_.FailNext(1);
  try {
    NewClient(etcd_, registry_, Config{});
    ADD_FAILURE() << "constructed without the algorithm service";
  } catch (const errors::ResponseError& e) {
    // The text carries no prefix from NewClient, since ConnectAll runs outside its try blocks and
    // the sub-client's error passes through unchanged.
    EXPECT_EQ(e.message(), "rest error: registry unreachable");
  }
}

TEST_F(NewClientTest, OneClientServesManyThreadsAtOnce) {
  fakes::FakeGrpcServer vsk;
  registry_.Set("vsk", {InstanceOf(vsk)});
  // Seconds since the epoch, an hour ahead, so that one token can serve the whole run of 12
  // threads with 20 rounds each.
  const int64_t hour_ahead =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3600;
  vsk.Script(kTenantTokenMethod, TokenReply("shared", hour_ahead, std::chrono::milliseconds(50)));
  Config given;
  given.type = "tenant";
  auto client = NewClient(etcd_, registry_, given);
  Services services = client->services();

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        Service* service = (i % 2 == 0) ? services.vsk : services.core;
        // A thread that sees another token returns before it is counted, so ok ends below 12. An
        // exception leaving this function would end the whole test process.
        if (services.token->Token() != "shared") return;
        service->Connect();
        // A channel is picked for vsk alone, because the registry was given an instance for vsk
        // and none for core.
        if (service == services.vsk) service->PickChannel("/vsk.ProjectService/Query");
        service->Rest();
      }
      ++ok;
    });
  }
  // Joining comes before the counter is read and before Close, after which calls fail.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 12);
  // The 240 rounds asked for a token each, yet the server saw one request: the threads share the
  // cached token.
  EXPECT_EQ(vsk.CallCount(kTenantTokenMethod), 1u);
  client->Close();
  EXPECT_EQ(registry_.open_watches(), 0u);
}

}  // namespace
}  // namespace platform::client
