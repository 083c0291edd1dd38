// The "searchRelate" and "formulaRelate" messages of a model's derived fields, taken from
// the test MQTT broker, and the creator and catalog normaliser.
#include <gtest/gtest.h>

#include "core/model/events/logic_events.h"
#include "core/model/events/logic_events_test_support.h"
#include "core/model/store/store_test_support.h"

namespace model {
namespace {

using testing::Doc;

// Fixture without a database: the relate functions use nothing of deps_ but its publisher. Both
// kinds of message reach the same subscriber, so a test compares one list in the order of sending.
class RelateMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    // A project id of its own keeps the messages of other tests on the same broker out of this
    // one's results.
    project_ = "p" + crypto::NewObjectID();
    broker_.Start(address, project_);
    deps_.mq = broker_.publisher();
  }
  void TearDown() override { broker_.Stop(); }

  // "topic/action: body" of each message, the project and model parts checked.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& m : broker_.Take()) {
      EXPECT_EQ(m.parts.size(), 4u) << m.topic;
      // The check above does not stop the test, so a topic of another length is left out before
      // parts[2] and parts[3] are read.
      if (m.parts.size() != 4) continue;
      EXPECT_EQ(m.parts[2], project_);
      EXPECT_EQ(m.parts[3], "m1");
      // Parsed and written again, so that the comparison does not depend on the spacing of the
      // payload.
      out.push_back(m.parts[0] + "/" + m.parts[1] + ": " + json::Marshal(json::Parse(m.payload)));
    }
    return out;
  }

  mq::testing::Watchdog watchdog_;
  testing::BrokerSubscriber broker_;
  logic::Deps deps_;
  std::string project_;
  ctx::Context c_;
};

// Used both as input and as expected output, so the text must be just what json::Marshal writes
// for it, key order and spacing included.
constexpr const char* kLookup = R"({"config":"查找引用","title":"单价"})";
constexpr const char* kFormula = R"({"config":"公式","title":"总价"})";

json::object Group(const std::string& properties) { return Doc(R"({"properties":)" + properties + "}"); }

TEST_F(RelateMessagesTest, AddMessagesOfANewModel) {
  struct Case {
    const char* name;
    json::object group;
    std::vector<std::string> sent;
  };
  // The first case fails a different check of IsReference with each field: "a" has no config, "b"
  // has one that is not text, and "c" is not an object.
  const Case cases[] = {
      {"no derived fields", Group(R"({"a":{"type":"string"},"b":{"config":1},"c":"x"})"), {}},
      {"no properties", Doc(R"({"type":"object"})"), {}},
      {"one of each kind",
       Group(std::string(R"({"a":{"type":"string"},"s":)") + kLookup + R"(,"f":)" + kFormula + "}"),
       {std::string("searchRelate/add: [") + kLookup + "]", std::string("formulaRelate/add: [") + kFormula + "]"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    logic::sendSearchRelateAdd(deps_, c_, project_, "m1", tc.group);
    logic::sendFormulaRelateAdd(deps_, c_, project_, "m1", tc.group);
    EXPECT_EQ(Sent(), tc.sent);
  }
}

TEST_F(RelateMessagesTest, ChangeMessagesBetweenTheOldAndTheNewFields) {
  struct Case {
    const char* name;
    json::object now, before;
    std::vector<std::string> sent;
  };
  const std::string lookup = kLookup, formula = kFormula;
  const std::string retitled = R"({"config":"查找引用","title":"新单价"})";
  // A lookup turned into a formula under the same name "s" gives two messages. For lookups, "s"
  // was a reference and no longer is, so its name goes to "delete"; for formulas, the definition
  // differs from the old one, so it goes to "edit". In the last case SendChange returns before
  // comparing, as the old group has no properties, and the new lookup is not announced.
  const Case cases[] = {
      {"nothing changed", Group(R"({"s":)" + lookup + "}"), Group(R"({"s":)" + lookup + "}"), {}},
      {"a lookup retitled", Group(R"({"s":)" + retitled + "}"), Group(R"({"s":)" + lookup + "}"),
       {"searchRelate/change: {\"edit\":[" + retitled + "]}"}},
      {"a formula removed", Group(R"({"a":{}})"), Group(R"({"a":{},"f":)" + formula + "}"),
       {R"(formulaRelate/change: {"delete":["f"]})"}},
      {"a formula added beside a lookup removed", Group(R"({"f":)" + formula + "}"),
       Group(R"({"s":)" + lookup + "}"),
       {R"(searchRelate/change: {"delete":["s"]})", "formulaRelate/change: {\"edit\":[" + formula + "]}"}},
      // The subscribers drop the reference: the name stays, the reference is gone.
      {"a lookup turned into a plain field", Group(R"({"s":{"type":"string"}})"), Group(R"({"s":)" + lookup + "}"),
       {R"(searchRelate/change: {"delete":["s"]})"}},
      {"a lookup turned into a formula", Group(R"({"s":)" + formula + "}"), Group(R"({"s":)" + lookup + "}"),
       {R"(searchRelate/change: {"delete":["s"]})", "formulaRelate/change: {\"edit\":[" + formula + "]}"}},
      {"old fields without properties", Group(R"({"s":)" + lookup + "}"), Doc("{}"), {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Lookups go before formulas, because the expected lists hold the messages in this order.
    logic::sendSearchRelateChange(deps_, c_, project_, "m1", tc.now, tc.before);
    logic::sendFormulaRelateChange(deps_, c_, project_, "m1", tc.now, tc.before);
    EXPECT_EQ(Sent(), tc.sent);
  }
}

TEST(AddFormatedListTest, CreatorAndCatalogBecomeIds) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;  // nullptr: refused
  };
  // A list is converted element by element: {"id":"c1"} becomes "c1", and the text "c2" stays as
  // it is.
  const Case cases[] = {
      {"documents", R"({"creator":{"id":"u1","name":"张三"},"catalog":[{"id":"c1"},"c2"]})",
       R"({"creator":"u1","catalog":["c1","c2"]})"},
      {"null and texts", R"({"creator":null,"catalog":"c1"})", R"({"creator":"","catalog":"c1"})"},
      {"absent", R"({"title":"t"})", R"({"title":"t"})"},
      {"a creator without id", R"({"creator":{"name":"张三"},"catalog":{"id":"c1"}})", nullptr},
      {"a catalog number", R"({"creator":{"id":"u1"},"catalog":5})", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::object doc = Doc(tc.doc);
    if (tc.want) {
      logic::addFormatedList(doc);
      EXPECT_EQ(doc, Doc(tc.want));
    } else {
      EXPECT_THROW(logic::addFormatedList(doc), std::exception);
    }
  }
  // addFormatedList converts the creator before the catalog and the exception ends it there; with
  // the order reversed the catalog would already be "c1".
  json::object doc = Doc(R"({"creator":{"name":"张三"},"catalog":{"id":"c1"}})");
  EXPECT_THROW(logic::addFormatedList(doc), std::exception);
  EXPECT_EQ(doc.at("catalog"), Doc(R"({"id":"c1"})")) << "a failing creator leaves the catalog alone";
}

}  // namespace
}  // namespace model
