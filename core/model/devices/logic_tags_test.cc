// Data points and commands of a model on each engine: the device timeout, the merge of
// device, computed, stored-field and child points, the mapped and child commands with
// their ids and titles from the display names in Redis, and the refusals.
#include <gtest/gtest.h>

#include "core/model/devices/devices.h"
#include "core/model/devices/logic_devices_test_support.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;
using testing::IdsOf;

// Fixture that builds models from JSON fragments. The tests save models, assets and cached names
// first and then read points or commands through the logic layer.
class TagsTest : public testing::DevicesTest {
 protected:
  // A device model with the device and computed blocks and schema properties given.
  json::object Model(const std::string& id, const std::string& device, const std::string& computed = "",
                     const std::string& properties = "") {
    // The properties are spliced in as text, so the argument is a list of members without the
    // outer braces.
    json::object def = Doc(R"({"function":["device","computed"],"schema":{"properties":{)" + properties + "}}}");
    def["id"] = id;
    def["title"] = "T " + id;  // titles are unique per catalog
    // An empty string leaves the block out of the definition entirely, which differs from passing
    // "{}".
    if (!device.empty()) def["device"] = Doc(device);
    if (!computed.empty()) def["computed"] = Doc(computed);
    SaveModel(def);
    return def;
  }
  // Ids unique to the test's project: the display names live in one shared Redis.
  std::string Id(const std::string& name) { return project_ + name; }
};

// Saves one model per settings value and reads the timeout back from its single point.
TEST_P(TagsTest, DeviceTimeoutOfEachSettings) {
  struct Case {
    const char* settings;
    int64_t timeout;
  };
  // The cases follow the order of the choice: timeout cut from 45.9 to 45, interval ignored
  // without a network, 3 x 20 = 60, 3 x 2.5 cut to 7, a text timeout passed over for 3 x 4 = 12,
  // and the default twice.
  const Case cases[] = {
      {R"({"network":{"timeout":45.9}})", 45},
      {R"({"interval":20})", 600},  // an interval without a network block counts for nothing
      {R"({"network":{},"interval":20})", 60},
      {R"({"network":{},"interval":2.5})", 7},
      {R"({"network":{"timeout":"30"},"interval":4})", 12},
      {R"({"network":{}})", 600},
      {R"("none")", 600},
  };
  int n = 0;
  for (const auto& tc : cases) {
    const std::string id = "tm" + std::to_string(n++);
    Model(id, std::string(R"({"tags":[{"id":"t1","unit":"V"}],"settings":)") + tc.settings + "}");
    const json::object tags = logic_->devices().FindTagByID(c_, project_, id).ToJSON();
    // Compares the whole document, so the point's other members must survive and no "types" may
    // appear.
    EXPECT_EQ(tags, Doc(R"({"tags":[{"id":"t1","unit":"V","timeout":)" + std::to_string(tc.timeout) + "}]}"))
        << tc.settings;
  }
}

// Lets the three sources of a model's points share ids, then checks a model with nothing and one
// that is missing.
TEST_P(TagsTest, PointsMergeFirstIdWins) {
  // "junk" and the entry without an id must vanish. t1 is both a device and a computed point, t2
  // both a device point and a stored field, and "s" has a text in place of the boolean flag.
  Model("m", R"({"tags":[{"id":"t1"},"junk",{"name":"no id"},{"id":"t2"}],"settings":{"network":{"timeout":9}}})",
        R"({"tags":[{"id":"t1","type":"calc"},{"id":"c1"}]})",
        R"("f1":{"type":"number","metricStore":true,"title":"温度"},"t2":{"type":"number","metricStore":true},)"
        R"("f2":{"type":"number","metricStore":true},"s":{"type":"string","metricStore":"true"})");
  const json::object tags = logic_->devices().FindTagByID(c_, project_, "m").ToJSON();
  ASSERT_TRUE(tags.contains("tags"));
  EXPECT_FALSE(tags.contains("types"));
  json::array points = tags.at("tags").get_array();
  // t1 and t2 from the device, c1 from the computed block, f1 and f2 from the stored fields.
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[0], Doc(R"({"id":"t1","timeout":9})")) << "the device point wins over the computed one";
  EXPECT_EQ(points[1], Doc(R"({"id":"t2","timeout":9})")) << "a stored field of a point's id adds nothing";
  EXPECT_EQ(points[2], Doc(R"({"id":"c1"})"));
  // The stored fields follow in no fixed order.
  std::vector<json::value> fields(points.begin() + 3, points.end());
  // Only the last two points are sorted; the first three must keep their order.
  std::sort(fields.begin(), fields.end(), [](const json::value& x, const json::value& y) {
    return x.get_object().at("id").get_string() < y.get_object().at("id").get_string();
  });
  EXPECT_EQ(fields[0], Doc(R"({"id":"f1","name":"温度"})"));
  // A field without a title still becomes a point, with a null name.
  EXPECT_EQ(fields[1], Doc(R"({"id":"f2","name":null})"));

  SaveModel(Doc(R"({"id":"bare","title":"bare","function":[],"schema":{"properties":{}}})"));
  // Both lists are empty and ToJSON leaves them out, so the result is an empty object.
  EXPECT_EQ(logic_->devices().FindTagByID(c_, project_, "bare").ToJSON(), json::object());
  EXPECT_EQ(logic_->devices().FindCommandsByID(c_, project_, "bare"), json::array());
  EXPECT_EQ(CodeOf([&] { logic_->devices().FindTagByID(c_, project_, "missing"); }), 100030002);
}

// Checks the merge of child points: which point wins, which timeout each one carries, and that
// unrelated models add nothing.
TEST_P(TagsTest, ChildPointsCarryTheRunningTimeout) {
  Model("p", R"({"tags":[{"id":"own"}]})", R"({"auto":true,"tags":[]})");
  EXPECT_EQ(logic_->devices().FindTagByID(c_, project_, "p").ToJSON(), Doc(R"({"tags":[{"id":"own","timeout":600}]})"))
      << "no child models yet";
  // A schema field relating to "p" is what makes a model its child.
  const std::string relation = R"("up":{"type":"object","relate":{"id":"p"}})";
  // Has a point "own" like its parent, to show that the parent's stays.
  Model("ca", R"({"tags":[{"id":"ct"},{"id":"own"}],"settings":{"network":{"timeout":30}}})",
        R"({"tags":[{"id":"cc"}]})", relation + R"(,"cf":{"type":"number","metricStore":true,"title":"F"})");
  // Has no settings, so its point shows which timeout applies when a child brings none.
  Model("cb", R"({"tags":[{"id":"dt"}]})", "", relation);
  // Has no relation to "p", so its point must not appear.
  Model("other", R"({"tags":[{"id":"xt"}]})");

  const json::array points = logic_->devices().FindTagByID(c_, project_, "p").ToJSON().at("tags").get_array();
  std::map<std::string, json::object> by_id;
  for (const auto& p : points) by_id[std::string(p.get_object().at("id").get_string())] = p.get_object();
  // One from the model itself, three from "ca" and one from "cb"; the second "own" is merged away.
  EXPECT_EQ(points.size(), 5u);
  EXPECT_EQ(by_id["own"], Doc(R"({"id":"own","timeout":600})")) << "the model's own point is first and stays";
  EXPECT_EQ(by_id["ct"], Doc(R"({"id":"ct","timeout":30})"));
  // A child's computed point does carry a timeout, unlike the computed points of the model itself.
  EXPECT_EQ(by_id["cc"], Doc(R"({"id":"cc","timeout":30})"));
  // Stored fields of a child stay without a timeout.
  EXPECT_EQ(by_id["cf"], Doc(R"({"id":"cf","name":"F"})"));
  EXPECT_EQ(by_id["dt"], Doc(R"({"id":"dt","timeout":30})")) << "a child without a network keeps the one before";
  EXPECT_FALSE(by_id.contains("xt"));
}

// Covers the three sources of commands in one model, and the ids and titles made from the cached
// names.
TEST_P(TagsTest, CommandsOfTheModelMappedAssetsAndChildren) {
  const std::string mapped = Id("M"), asset = Id("A");
  // The second command has no type, to show an id and a title without that part.
  json::object target = Model(mapped, R"({"commands":[{"name":"open","type":"ctl"},{"name":"close"}]})");
  Asset(target, json::object{{"id", asset}, {"name", "a"}});
  CacheName(mapped, R"({"name":"泵房"})");
  CacheName(asset, R"({"name":"一号泵"})");
  const std::string self = Id("S");
  // The 7 must be dropped, and the command without a name kept. k2 has no mapping block and k3 is
  // of another type, so neither adds commands nor causes a refusal.
  json::object model = Model(
      self, R"({"commands":[{"name":"start","type":"ctl"},7,{"type":"bare"}]})",
      R"({"auto":true,"tags":[{"id":"k1","type":"mapping","mapping":{"tableData":{"id":")" + asset +
          R"(","table":{"id":")" + mapped + R"("}}}},{"id":"k2","type":"mapping"},{"id":"k3","type":"calc"}]})");
  const std::string child = Id("C");
  Model(child, R"({"commands":[{"name":"x"}]})", "", R"("up":{"type":"object","relate":{"id":")" + self + R"("}})");
  // A cache entry that cannot be parsed must not make the call fail.
  CacheName(child, "not json");

  const json::array commands = logic_->devices().FindCommandsByID(c_, project_, self);
  // Two own commands without the 7, two of the mapped asset's model and one of the child.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0], Doc(R"({"name":"start","type":"ctl","id":"start-ctl","title":"ctl-start"})"));
  // Without a name the id keeps its separator, "-bare", while the title drops the empty part.
  EXPECT_EQ(commands[1], Doc(R"({"type":"bare","id":"-bare","title":"bare"})"));
  EXPECT_EQ(commands[2].get_object().at("id"), json::value("open-" + mapped + "-" + asset + "-ctl"));
  EXPECT_EQ(commands[2].get_object().at("title"), "泵房-一号泵-ctl-open");
  EXPECT_EQ(commands[2].get_object().at("tableDataId"), json::value(asset));
  EXPECT_EQ(commands[3].get_object().at("id"), json::value("close-" + mapped + "-" + asset));
  EXPECT_EQ(commands[3].get_object().at("title"), "泵房-一号泵-close");
  // The id takes the child's model id, while the title relies on the cached name and so is just
  // "x".
  EXPECT_EQ(commands[4].get_object().at("id"), json::value("x-" + child));
  EXPECT_EQ(commands[4].get_object().at("title"), "x") << "an unreadable name is empty";

  const json::object many = logic_->devices().FindCommandsByIDs(c_, project_, {"nothing", mapped});
  // "nothing" has no model and so no key.
  ASSERT_EQ(many.size(), 1u);
  // Read as the model's own commands they carry no model or asset id, hence "open-ctl" here and
  // the longer id when mapped.
  EXPECT_EQ(IdsOf(many.at(mapped).get_array()), (std::vector<std::string>{"open-ctl", "close"}));
  EXPECT_EQ(logic_->devices().FindCommandsByIDs(c_, project_, {}), json::object());
}

// Checks the error code of each way a mapping point can be wrong, and the one shape that is passed
// over.
TEST_P(TagsTest, MappingPointRefusals) {
  const auto mapping = [](const std::string& data) {
    return R"({"tags":[{"id":"k","type":"mapping","mapping":{"tableData":)" + data + "}}]}";
  };
  // A point mapping an asset of the model itself adds no commands, but the asset must be there.
  json::object self = Model("s", R"({"commands":[{"name":"x"}]})", mapping(R"({"id":"here","table":{"id":"s"}})"));
  // The asset is not saved yet, so the call is refused although the point maps the model itself.
  EXPECT_EQ(CodeOf([&] { logic_->devices().FindCommandsByID(c_, project_, "s"); }), 120200020);
  Asset(self, Doc(R"({"id":"here"})"));
  // The expected array is wrapped in an object and taken out with at("c"), and it holds "x" only
  // once.
  EXPECT_EQ(logic_->devices().FindCommandsByID(c_, project_, "s"), Doc(R"({"c":[{"name":"x","id":"x","title":"x"}]})").at("c"));

  struct Case {
    std::string data;
    int64_t code;
  };
  // An id of the wrong type and a missing one share a code, for the asset as checked here. The
  // expected 0 stands for a call that throws nothing.
  const Case cases[] = {
      {R"({"id":"gone","table":{"id":"s"}})", 120200020},
      {R"({"id":"here","table":{}})", 120200017},
      {R"({"id":7,"table":{"id":"s"}})", 120200018},
      {R"({"id":"here","table":{"id":"nomodel"}})", 120200019},
      {R"({"id":"here","table":"s"})", 0},  // no table document: skipped
      {R"({"table":{"id":"s"}})", 120200018},
  };
  int n = 0;
  for (const auto& tc : cases) {
    const std::string id = "r" + std::to_string(n++);
    // A fresh model per case without a device block, so its mapping point is the only source of
    // commands.
    Model(id, "", mapping(tc.data));
    EXPECT_EQ(CodeOf([&] { logic_->devices().FindCommandsByID(c_, project_, id); }), tc.code) << tc.data;
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TagsTest);

}  // namespace
}  // namespace model
