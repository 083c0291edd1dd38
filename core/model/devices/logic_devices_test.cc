// The drivers' lookups on each engine: models matched by driver type and group with their
// assets and own device settings, one asset checked against its model, the simulated
// assets, and every refusal.
#include <gtest/gtest.h>

#include "core/model/devices/devices.h"
#include "core/model/devices/logic_devices_test_support.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;
using testing::IdsOf;

class DeviceLookupTest : public testing::DevicesTest {
 protected:
  // The message of the ResponseError that f throws.
  template <class F>
  static std::string MessageOf(F&& f) {
    // Gives the empty text when f throws nothing; an exception of another type passes through and
    // fails the test.
    try {
      f();
    } catch (const errors::ResponseError& e) {
      return e.what();
    }
    return "";
  }

  // Models of several drivers and groups; "a" has two assets, one with own settings.
  void LoadDrivers() {
    // The model documents are kept in a_ and b_ because later tests add assets to them and compare
    // the answered device block with the saved one.
    a_ = DeviceModel("a", "alpha", "g1", R"("settings":{"interval":5})");
    SaveModel(a_);
    Asset(a_, Doc(R"({"id":"a1","name":"A1","disable":true,"off":false})"), R"({"ip":"10.0.0.1","emulator":true})");
    Asset(a_, Doc(R"({"id":"a2","name":"A2"})"));
    b_ = DeviceModel("b", "alpha", "g2");
    SaveModel(b_);
    Asset(b_, Doc(R"({"id":"b1","name":"B1"})"), R"({"ip":"10.0.0.2"})");
    // Differs from "a" only in the case of the driver, which shows that the match is
    // case-sensitive.
    SaveModel(DeviceModel("c", "Alpha", "g1"));
    // DeviceModel leaves out the key for an empty argument, so "d" has no groupId and "e" no
    // driver.
    SaveModel(DeviceModel("d", "alpha", ""));
    SaveModel(DeviceModel("e", "", "g1"));
    json::object f = DeviceModel("f", "alpha", "");
    // Set by hand because the helper would omit the key: "f" holds an empty groupId, unlike "d",
    // which holds none.
    f["device"].get_object()["groupId"] = "";
    SaveModel(f);
    // A model without a device block or features; listings have to pass over it without an error.
    SaveModel(Doc(R"({"id":"plain","title":"plain","function":[],"schema":{"properties":{}}})"));
  }

  json::object a_, b_;
};

TEST_P(DeviceLookupTest, GroupLookupsMatchDriverAndGroupExactly) {
  LoadDrivers();
  struct Case {
    std::string driver, group;
    std::vector<std::string> models;
  };
  // "alpha" with "g1" must give "a" alone: "b" has another group, "c" another driver case, "d" no
  // group and "e" no driver.
  const Case cases[] = {
      {"alpha", "g1", {"a"}},
      {"alpha", "g2", {"b"}},
      {"Alpha", "g1", {"c"}},
      {"alpha", "", {"f"}},  // only the empty group, never a model without one
      {"alpha", "g9", {}},
      {"beta", "g1", {}},
  };
  for (const auto& tc : cases) {
    const json::array with_assets = logic_->devices().QueryDeviceByDriverAndGroupId(c_, project_, kRoot, tc.driver, tc.group);
    // Both lookups must select the same models; they differ in that this one answers "devices" as
    // an empty array, even for "a" and "b", which have assets.
    const json::array bare = logic_->devices().QueryTableDeviceByDriverAndGroupId(c_, project_, kRoot, tc.driver, tc.group);
    EXPECT_EQ(IdsOf(with_assets), tc.models) << tc.driver << "/" << tc.group;
    EXPECT_EQ(IdsOf(bare), tc.models) << tc.driver << "/" << tc.group;
    for (const auto& m : bare) EXPECT_EQ(m.get_object().at("devices"), json::array()) << tc.driver;
  }
}

TEST_P(DeviceLookupTest, GroupLookupAnswersAssetsWithTheirOwnSettings) {
  LoadDrivers();
  const json::array got = logic_->devices().QueryDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1");
  ASSERT_EQ(got.size(), 1u);
  const json::object& model = got[0].get_object();
  EXPECT_EQ(model.at("title"), "T-a");
  EXPECT_EQ(model.at("device"), a_.at("device"));
  json::array devices = model.at("devices").get_array();
  // Sorted by id so that the checks below do not depend on the order in which an engine returns
  // the assets.
  std::sort(devices.begin(), devices.end(), [](const json::value& x, const json::value& y) {
    return x.get_object().at("id").get_string() < y.get_object().at("id").get_string();
  });
  ASSERT_EQ(devices.size(), 2u);
  const json::object& a1 = devices[0].get_object();
  EXPECT_EQ(a1.at("name"), "A1");
  EXPECT_EQ(a1.at("disable"), true);
  EXPECT_EQ(a1.at("off"), false);
  // The asset's own settings show up twice: directly under "device" and again inside "_settings".
  EXPECT_EQ(a1.at("device"), Doc(R"({"ip":"10.0.0.1","emulator":true})"));
  EXPECT_EQ(a1.at("_settings"), Doc(R"({"device":{"ip":"10.0.0.1","emulator":true}})"));
  EXPECT_FALSE(a1.contains("online")) << "only the projected fields";
  const json::object& a2 = devices[1].get_object();
  // "a2" was saved without own settings, so Asset wrote only its record and no "table_record" row.
  EXPECT_FALSE(a2.contains("_settings")) << "no per-asset row";
  EXPECT_FALSE(a2.contains("device"));
}

TEST_P(DeviceLookupTest, ListingRefusals) {
  LoadDrivers();
  // An empty driver is refused outright by both lookups, although "e" is stored without one.
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryDeviceByDriverAndGroupId(c_, project_, kRoot, "", "g1"); }), 120200001);
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryTableDeviceByDriverAndGroupId(c_, project_, kRoot, "", "g1"); }), 120200001);

  // An asset without an id text fails the lookup, also when its model's group is not asked.
  Asset(b_, Doc(R"({"id":"","name":"nameless"})"));
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1"); }), 120200005);
  // The lookup without assets is not disturbed by the nameless asset and still succeeds.
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryTableDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1"); }), 0);

  // A device model whose device block is no document fails every listing, whatever else matches.
  json::object broken = DeviceModel("broken", "alpha", "g1");
  // An array takes the place of the device object, while the model keeps its "device" feature and
  // so still counts as a device model.
  broken["device"] = json::array{"alpha"};
  SaveModel(broken);
  // The nameless asset is still stored, yet the code is now 120200003 and not 120200005: the
  // broken device block is reported ahead of the asset error.
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1"); }), 120200003);
  EXPECT_EQ(CodeOf([&] { logic_->devices().QueryTableDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1"); }), 120200003);
  EXPECT_EQ(MessageOf([&] { logic_->devices().QueryTableDeviceByDriverAndGroupId(c_, project_, kRoot, "alpha", "g1"); }),
            "表 broken 设备配置不存在或非对象");
  EXPECT_EQ(MessageOf([&] { logic_->devices().QueryEmulator(c_, project_, kRoot); }), "表表 broken 设备配置不存在或非对象");
}

TEST_P(DeviceLookupTest, FindDeviceChecksModelDriverAndGroup) {
  LoadDrivers();
  // "x" is an asset id of two models.
  Asset(a_, Doc(R"({"id":"x","name":"X of a"})"), R"({"port":1})");
  Asset(b_, Doc(R"({"id":"x","name":"X of b"})"), R"({"port":2})");
  // "ng" lacks a group and "nd" a driver. Their assets get an empty own block, which still writes
  // a per-asset row, so the lookup passes the row check (120200033) and reaches the check of the
  // model.
  json::object nogroup = DeviceModel("ng", "alpha", "");
  SaveModel(nogroup);
  Asset(nogroup, Doc(R"({"id":"n1"})"), R"({})");
  json::object nodriver = DeviceModel("nd", "", "g1");
  SaveModel(nodriver);
  Asset(nodriver, Doc(R"({"id":"d1"})"), R"({})");
  // A per-asset row whose model is gone.
  Asset(DeviceModel("gone", "alpha", "g1"), Doc(R"({"id":"o1"})"), R"({})");

  const json::object found = logic_->devices().FindDevice(c_, project_, kRoot, "alpha", "g1", "a", "a1");
  EXPECT_EQ(found.at("name"), "A1");
  EXPECT_EQ(found.at("device"), Doc(R"({"ip":"10.0.0.1","emulator":true})"));
  EXPECT_EQ(found.at("_settings"), Doc(R"({"device":{"ip":"10.0.0.1","emulator":true}})"));
  // With an empty table the asset id alone has to settle the model; "a1" has a per-asset row in
  // one model only.
  EXPECT_EQ(logic_->devices().FindDevice(c_, project_, kRoot, "alpha", "g1", "", "a1").at("id"), "a1") << "unique without model";
  // Naming the model settles the shared id "x", which is refused as ambiguous in the first case
  // below when no model is given.
  EXPECT_EQ(logic_->devices().FindDevice(c_, project_, kRoot, "alpha", "g2", "b", "x").at("name"), "X of b");

  struct Case {
    std::string driver, group, table, id;
    int64_t code;
  };
  // Each case gets past the checks of the cases before it. A driver that differs (120200036) is
  // told apart from one the model lacks (120200037), and likewise for the group (120200038 and
  // 120200039). "gone" has a per-asset row but its model was never saved, hence 120200034.
  const Case cases[] = {
      {"alpha", "g1", "", "x", 120200032},    // two models hold it
      {"alpha", "g1", "a", "a2", 120200033},  // no per-asset row
      {"alpha", "g1", "b", "a1", 120200033},  // the row is another model's
      {"alpha", "g1", "gone", "o1", 120200034},
      {"beta", "g1", "a", "a1", 120200036},
      {"Alpha", "g1", "a", "a1", 120200036},
      {"alpha", "g1", "nd", "d1", 120200037},
      {"alpha", "g2", "a", "a1", 120200038},
      {"alpha", "g1", "ng", "n1", 120200039},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CodeOf([&] { logic_->devices().FindDevice(c_, project_, kRoot, tc.driver, tc.group, tc.table, tc.id); }), tc.code)
        << tc.table << "/" << tc.id;
  }
}

TEST_P(DeviceLookupTest, EmulatorListsSimulatedAssets) {
  // Here the flag sits in the model's device block, so its assets count as simulated whatever
  // their own settings say.
  json::object flagged = DeviceModel("sim", "alpha", "g1", R"("emulator":true)");
  SaveModel(flagged);
  Asset(flagged, Doc(R"({"id":"s1"})"), R"({"ip":"1"})");
  Asset(flagged, Doc(R"({"id":"s2"})"));
  // Flagged but without assets, so it must be missing from the answer.
  SaveModel(DeviceModel("empty", "alpha", "g1", R"("emulator":true)"));
  // An unflagged model, where each asset's own flag decides. Only "m1" has the boolean true; "m2"
  // holds the text "true", which does not count, and "m3" has no row at all.
  json::object mixed = DeviceModel("mix", "beta", "g2");
  SaveModel(mixed);
  Asset(mixed, Doc(R"({"id":"m1"})"), R"({"emulator":true})");
  Asset(mixed, Doc(R"({"id":"m2"})"), R"({"emulator":"true"})");
  Asset(mixed, Doc(R"({"id":"m3"})"));
  json::object none = DeviceModel("none", "alpha", "g1");
  SaveModel(none);
  // An explicit false on the only asset keeps the whole model out of the answer.
  Asset(none, Doc(R"({"id":"z1"})"), R"({"emulator":false})");

  json::array got = logic_->devices().QueryEmulator(c_, project_, kRoot);
  // Models, and further down the assets of "sim", are sorted by id because no order is assumed
  // from the engines.
  std::sort(got.begin(), got.end(), [](const json::value& x, const json::value& y) {
    return x.get_object().at("id").get_string() < y.get_object().at("id").get_string();
  });
  ASSERT_EQ(IdsOf(got), (std::vector<std::string>{"mix", "sim"}));
  const json::array& mix = got[0].get_object().at("devices").get_array();
  ASSERT_EQ(IdsOf(mix), std::vector<std::string>{"m1"});
  EXPECT_EQ(mix[0].get_object().at("device"), Doc(R"({"emulator":true})"));
  json::array sim = got[1].get_object().at("devices").get_array();
  std::sort(sim.begin(), sim.end(), [](const json::value& x, const json::value& y) {
    return x.get_object().at("id").get_string() < y.get_object().at("id").get_string();
  });
  ASSERT_EQ(IdsOf(sim), (std::vector<std::string>{"s1", "s2"})) << "a flagged model answers every asset";
  // "s1" answers just its own block; the model's emulator flag is not copied into it.
  EXPECT_EQ(sim[0].get_object().at("device"), Doc(R"({"ip":"1"})"));
  // "s2" has no per-asset row, so it is listed without a "device" member.
  EXPECT_FALSE(sim[1].get_object().contains("device"));
}

// TEST_P bodies run only for an instantiated suite, so this line is what makes the cases above
// execute, once per engine.
DB_INSTANTIATE_ON_EVERY_ENGINE(DeviceLookupTest);

}  // namespace
}  // namespace model
