// The global rules against the warning service as a loopback gRPC fake behind the real
// platform client: which rules a page takes, how they land in data points, and the
// answers without a service or with a failing one.
#include "core/table_record/rules/global_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/setting/reads.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace table_record::logic {
namespace {

json::value J(std::string_view text) { return json::Parse(text); }

// A rule of the kind and range type naming data points as "model/asset/point".
json::object Rule(const std::string& id, const std::string& kind, const std::string& range_type,
                  const std::vector<std::string>& points, const std::string& settings) {
  json::array tags;
  for (const auto& p : points) {
    // For "m1/r1/t1" the slashes are at 2 and 5, giving "m1", "r1" and "t1". "m1//t1" has them at
    // 2 and 3, so the asset id comes out empty. Both slashes must be present for the split to
    // hold.
    const auto a = p.find('/');
    const auto b = p.find('/', a + 1);
    tags.push_back(json::object{{"table", {{"id", p.substr(0, a)}}},
                                {"tableData", {{"id", p.substr(a + 1, b - a - 1)}}},
                                {"id", p.substr(b + 1)}});
  }
  return json::object{{"id", id},
                      {"type", kind},
                      {"settings", J(settings)},
                      {"range", {{"type", range_type}, {"tags", std::move(tags)}}}};
}

// Reduces rules to their ids in order, so that a comparison shows repeats and ordering as well as
// membership.
std::vector<std::string> Ids(const json::array& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.emplace_back(r.at("id").get_string());
  return out;
}

TEST(GlobalRuleSelection, TakesTableDataRulesOncePerTagOfAPageRecord) {
  // The page holds m1|r1 and m1|r2. Rule "a" has one matching tag, "b" has two and a third for a
  // foreign record, and "c" and "d" must drop out for the reasons noted beside them.
  const json::array rules{
      Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, "{}"),
      Rule("b", "同数据报警", "tableData", {"m1/r1/t1", "m1/r2/t1", "m9/r9/t1"}, "{}"),
      Rule("c", "同数据报警", "table", {"m1/r1/t1"}, "{}"),          // another range type
      Rule("d", "长时间不上数报警", "tableData", {"m2/r1/t1"}, "{}"),  // no record of the page
  };
  // "b" is expected twice, once for r1 and once for r2; its tag for m9|r9 adds nothing.
  EXPECT_EQ(Ids(SelectRules(rules, {"m1|r1", "m1|r2"})), (std::vector<std::string>{"a", "b", "b"}));
  // A page without records has no keys, so no tag can match.
  EXPECT_TRUE(SelectRules(rules, {}).empty());
}

TEST(GlobalRuleMerge, SetsTheGovernedMemberOfMatchingPointsOnly) {
  // One merge on its own document: the rules are passed straight to MergeGlobalRuleMulti, without
  // SelectRules, so the merge has to reject foreign tags and kinds itself.
  struct Case {
    const char* name;
    const char* doc;
    json::array rules;
    const char* want_device;  // null: the document stays as it was
  };
  // Point t1 starts with both settings of its own and t2 with none, so a write to the wrong member
  // or the wrong point shows up in the comparison.
  const char* kDevice = R"({"tags":[{"id":"t1","sameValueWarn":{"own":1},"timeoutWarn":{"own":2}},{"id":"t2"}]})";
  // The text must outlive the table below, because the cases keep only the pointer from
  // base.c_str().
  const std::string base = std::string(R"({"tableInfo":"m1","tableData":"r1","device":)") + kDevice + "}";
  const std::vector<Case> cases = {
      {"own setting replaced, marked global", base.c_str(),
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, R"({"sameValueWarn":{"n":3}})")},
       R"({"tags":[{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true},"timeoutWarn":{"own":2}},{"id":"t2"}]})"},
      {"rule without the setting gives null", base.c_str(),
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, "{}")},
       R"({"tags":[{"id":"t1","sameValueWarn":null,"timeoutWarn":{"own":2}},{"id":"t2"}]})"},
      {"other kinds never merge", base.c_str(),
       {Rule("a", "越限报警", "tableData", {"m1/r1/t1"}, R"({"sameValueWarn":{"n":3}})")}, nullptr},
      {"the later rule of one kind wins", base.c_str(),
       {Rule("a", "长时间不上数报警", "tableData", {"m1/r1/t1"}, R"({"timeoutWarn":{"n":1}})"),
        Rule("b", "长时间不上数报警", "tableData", {"m1/r1/t1"}, R"({"timeoutWarn":{"n":2}})")},
       R"({"tags":[{"id":"t1","sameValueWarn":{"own":1},"timeoutWarn":{"n":2,"isGlobal":true}},{"id":"t2"}]})"},
      {"a point of another asset stays", base.c_str(),
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1", "m1/r2/t2"}, R"({"sameValueWarn":{"n":3}})")},
       R"({"tags":[{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true},"timeoutWarn":{"own":2}},{"id":"t2"}]})"},
      {"model and asset as joined objects",
       R"({"tableInfo":{"id":"m1","title":"x"},"tableData":{"id":"r1"},"device":{"tags":[{"id":"t1"}]}})",
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, R"({"sameValueWarn":{"n":3}})")},
       R"({"tags":[{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true}}]})"},
      {"no asset: nothing", R"({"tableInfo":"m1","device":{"tags":[{"id":"t1"}]}})",
       {Rule("a", "同数据报警", "tableData", {"m1//t1"}, R"({"sameValueWarn":{"n":3}})")}, nullptr},
      {"model object without a text id: nothing",
       R"({"tableInfo":{"id":5},"tableData":"r1","device":{"tags":[{"id":"t1"}]}})",
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, R"({"sameValueWarn":{"n":3}})")}, nullptr},
      {"points that are no documents are passed over",
       R"({"tableInfo":"m1","tableData":"r1","device":{"tags":[5,{"id":7},{"id":"t1"}]}})",
       {Rule("a", "同数据报警", "tableData", {"m1/r1/t1"}, R"({"sameValueWarn":{"n":3}})")},
       R"({"tags":[5,{"id":7},{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true}}]})"},
  };
  for (const auto& tc : cases) {
    json::object doc = J(tc.doc).as_object();
    // Taken before the merge, which edits the document in place; cases without a wanted device
    // compare the whole document with this copy.
    const json::object before = doc;
    MergeGlobalRuleMulti(doc, tc.rules);
    if (tc.want_device) {
      // Only "device" is compared here, as it is the one member the merge writes to.
      EXPECT_EQ(doc.at("device"), J(tc.want_device)) << tc.name;
    } else {
      EXPECT_EQ(doc, before) << tc.name;
    }
  }
}

// Stands in for the stored dependency document. Get copies the current doc at each call, so a test
// can change doc after the reader was built and the next Read sees it.
class HeldDependency : public setting::store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc;
};

// Runs the real platform client against a scripted gRPC server. The dependency document starts
// empty, so a test that expects the rule service to be asked must call DeployWarning first.
class GlobalRuleReadTest : public ::testing::Test {
 protected:
  static constexpr const char* kRules = "/warning.RuleService/Query";
  void SetUp() override {
    dependency_ = std::make_shared<HeldDependency>();
    rules_ = std::make_unique<GlobalRules>(std::make_shared<platform::ops::Operations>(loopback_.services()),
                                           dependency_);
  }
  // Lists a server named "warning", the name Read looks for before it sends a query.
  void DeployWarning() { dependency_->doc = J(R"({"server":[{"name":"warning"}]})").as_object(); }

  platform::fakes::FakeGrpcServer grpc_;
  // Members are initialised in declaration order, so grpc_ has to stay above this line: its
  // address is needed here, and SetUp later builds the client from loopback_.
  platform::fakes::LoopbackServices loopback_{grpc_.address(), "127.0.0.1:1"};
  std::shared_ptr<HeldDependency> dependency_;
  std::unique_ptr<GlobalRules> rules_;
};

TEST_F(GlobalRuleReadTest, SingleFormIsAPageOfOne) {
  DeployWarning();
  // The rule also names t2, but under asset r2. The document has a t2 as well, which must stay
  // bare because the caller asks for r1.
  const json::array answer{Rule("a", "同数据报警", "tableData", {"m1/r1/t1", "m1/r2/t2"}, R"({"sameValueWarn":{"n":3}})")};
  grpc_.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Ok(json::Marshal(answer), 1)));
  // Stored references are ignored: the pair named by the caller decides.
  json::object doc = J(R"({"tableInfo":{"id":"x"},"device":{"tags":[{"id":"t1"},{"id":"t2"}]}})").as_object();
  rules_->MergeOne(ctx::Background(), "p1", doc, "m1", "r1");
  EXPECT_EQ(doc.at("device"), J(R"({"tags":[{"id":"t1","sameValueWarn":{"n":3,"isGlobal":true}},{"id":"t2"}]})"));
  // The merge works on a copy that carries the caller's ids; this checks that the copy's
  // "tableInfo" did not leak into the document.
  EXPECT_EQ(doc.at("tableInfo"), J(R"({"id":"x"})"));
  ASSERT_EQ(grpc_.CallCount(kRules), 1u);
  // The project travels as request metadata, so the header is the evidence that the rules of the
  // right project were asked for.
  EXPECT_EQ(grpc_.LastCall(kRules).Values("x-request-project"), (std::vector<std::string>{"p1"}));
}

TEST_F(GlobalRuleReadTest, NoServiceOrAFailingOneGivesNoRules) {
  // The scripted reply holds a rule, so an empty result can't be explained by an empty answer; the
  // call count then shows that nothing was asked.
  grpc_.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Ok("[{\"id\":\"a\"}]", 1)));
  EXPECT_TRUE(rules_->Read(ctx::Background(), "p1").empty());
  EXPECT_EQ(grpc_.CallCount(kRules), 0u) << "asked although the platform runs no warning service";

  DeployWarning();
  // Here the service is reached but reports a failure in its response, while the next script fails
  // at the gRPC level; both have to end as no rules instead of an exception.
  grpc_.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Failed(500, "down", "x")));
  EXPECT_TRUE(rules_->Read(ctx::Background(), "p1").empty());
  grpc_.Script(kRules, platform::fakes::Reply::Error(14, "unavailable"));
  json::object doc = J(R"({"device":{"tags":[{"id":"t1"}]}})").as_object();
  const json::object before = doc;
  // With the query failing, MergeOne returns before it touches the document, so even the members
  // it would normally rewrite are equal to the copy.
  rules_->MergeOne(ctx::Background(), "p1", doc, "m1", "r1");
  EXPECT_EQ(doc, before);
}

}  // namespace
}  // namespace table_record::logic
