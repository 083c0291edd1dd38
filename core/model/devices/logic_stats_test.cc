// Asset counts and online statistics on each engine, for root, an administrator and a
// user who sees some models and some records only.
#include <gtest/gtest.h>

#include "core/model/devices/devices.h"
#include "core/model/devices/logic_devices_test_support.h"

namespace model {
namespace {

using testing::Doc;
using testing::IdsOf;

// Fixture that saves one model for each branch of the statistics and compares entries as
// normalised JSON text. LoadModels must run first in each test, since the expected numbers come
// from its records.
class StatsTest : public testing::DevicesTest {
 protected:
  // Assets of the model by their (online, off) state; "null" stores NULL for off.
  void Assets(const json::object& model, const std::string& prefix,
              const std::vector<std::pair<bool, std::string>>& states) {
    // Ids are the prefix and the position in the list, so "t" gives t0 to t9; the permission test
    // names t0 and t6 by them.
    int n = 0;
    for (const auto& [online, off] : states) {
      json::object record{{"id", prefix + std::to_string(n++)}, {"online", online}};
      // For "null" the field is kept out of the record and its name is handed to Asset in the list
      // instead.
      if (off != "null") record["off"] = off == "true";
      Asset(model, record, "", off == "null" ? std::vector<std::string>{"off"} : std::vector<std::string>{});
    }
  }

  // The entry of the model as JSON text, every number a double: counts and rates compare
  // by value and a failure shows the text.
  static std::string Entry(const json::array& list, const std::string& id) {
    for (const auto& v : list) {
      if (v.get_object().at("id") == json::value(id)) return Text(v);
    }
    // An empty string means the list has no entry of that id, which the tests use to check that a
    // model was left out.
    return "";
  }
  static std::string Text(json::value v) {
    // Without this an integer 0 and a double 0.0 could print differently and fail a comparison of
    // equal values.
    json::NumbersToDoubles(v);
    return json::Marshal(v);
  }
  // The expected text takes the same path as the actual one, so spacing and number form in the
  // literals do not matter.
  static std::string Want(std::string_view doc) { return Text(json::Parse(doc)); }

  // Saves seven models; each model is saved before its assets.
  void LoadModels() {
    json::object ten = DeviceModel("ten", "d", "g", "", R"(,"icon":"pump")");
    SaveModel(ten);
    // 6 online and not off (one with off NULL), 2 off, 2 offline.
    Assets(ten, "t", {{true, "false"}, {true, "false"}, {true, "false"}, {true, "false"}, {true, "false"},
                      {true, "null"}, {true, "true"}, {false, "true"}, {false, "false"}, {false, "false"}});
    // One online of three, none off: 1 / 3 checks the rounding of the rate to 0.3333.
    json::object third = DeviceModel("third", "d", "g");
    SaveModel(third);
    Assets(third, "h", {{true, "false"}, {false, "false"}, {false, "false"}});
    // Every asset is off, so the divisor of the rate would be 0. The first is online as well, yet
    // must count as off only.
    json::object alloff = DeviceModel("alloff", "d", "g");
    SaveModel(alloff);
    Assets(alloff, "o", {{true, "true"}, {false, "true"}});
    // Declares "off" but no "online", so the online count stays 0 without a query.
    json::object noonline = Doc(R"({"id":"noonline","title":"无在线","function":["device"],"device":{},)"
                                R"("schema":{"properties":{"off":{"type":"boolean"}}}})");
    SaveModel(noonline);
    Asset(noonline, Doc(R"({"id":"n1","off":true})"));
    Asset(noonline, Doc(R"({"id":"n2","off":false})"));
    Asset(noonline, Doc(R"({"id":"n3","off":false})"));
    // An empty schema with one asset passes the check for zero assets and reaches the one for
    // missing fields.
    json::object noschema = Doc(R"({"id":"noschema","title":"无字段","function":["device"],"device":{},"schema":{}})");
    SaveModel(noschema);
    Asset(noschema, Doc(R"({"id":"s1"})"));
    // Has no assets, which takes the early branch with all zeros.
    SaveModel(DeviceModel("empty", "d", "g"));
    // Not a device model and without online or off fields: StatsQuery lists it when asked by id,
    // StatsNodeUnderModel does not.
    json::object plain = Doc(R"({"id":"plain","title":"普通","function":[],"schema":{"properties":{}}})");
    SaveModel(plain);
    Asset(plain, Doc(R"({"id":"p1"})"));
  }

  // Holds every saved model and "nothing", an id no model has.
  const json::object kAll = Doc(R"({"tableIds":["ten","third","alloff","noonline","noschema","empty","plain","nothing"]})");
};

// Checks each branch of StatsQuery as root, then the parameters that ask for nothing.
TEST_P(StatsTest, OnlineRatesOfChosenModels) {
  LoadModels();
  const json::array got = logic_->devices().StatsQuery(c_, project_, kRoot, kAll);
  // t5, with off NULL, is among the 6 online; t6 is online and off and counts only among the 2
  // off.
  EXPECT_EQ(Entry(got, "ten"), Want(R"({"id":"ten","name":"T-ten","count":10,"online":6,"off":2,"offline":2,"onlineRate":0.75})"));
  EXPECT_NE(Entry(got, "third").find(R"("onlineRate":0.3333)"), std::string::npos) << Entry(got, "third");
  EXPECT_EQ(Entry(got, "alloff"), Want(R"({"id":"alloff","name":"T-alloff","count":2,"online":0,"off":2,"offline":0,"onlineRate":0})"));
  EXPECT_EQ(Entry(got, "noonline"), Want(R"({"id":"noonline","name":"无在线","count":3,"online":0,"off":1,"offline":2,"onlineRate":0})"));
  EXPECT_EQ(Entry(got, "empty"), Want(R"({"id":"empty","name":"T-empty","count":0,"online":0,"off":0,"offline":0,"onlineRate":0})"));
  // Without both fields the one asset is the remainder and so offline.
  EXPECT_EQ(Entry(got, "plain"), Want(R"({"id":"plain","name":"普通","count":1,"online":0,"off":0,"offline":1,"onlineRate":0})"));
  EXPECT_EQ(Entry(got, "noschema"), "") << "assets but no fields: left out";
  // Eight ids were asked for: "nothing" does not exist and "noschema" is left out, which leaves
  // six.
  EXPECT_EQ(got.size(), 6u);

  // A missing list, a text in place of a list and an empty list all give an empty array.
  for (const char* params : {"{}", R"({"tableIds":"ten"})", R"({"tableIds":[]})"}) {
    EXPECT_EQ(logic_->devices().StatsQuery(c_, project_, kRoot, Doc(params)), json::array()) << params;
  }
}

TEST_P(StatsTest, AssetCountsOfDeviceModels) {
  LoadModels();
  const logic::Stats stats = logic_->devices().StatsNodeUnderModel(c_, project_, kRoot);
  // The seven saved models less "plain", which has no device function.
  EXPECT_EQ(stats.device_models, 6);
  EXPECT_EQ(Entry(stats.entries, "plain"), "");
  EXPECT_EQ(Entry(stats.entries, "ten"), Want(R"({"id":"ten","icon":"pump","kind":"","name":"T-ten","count":10})"));
  // No field definitions are needed for a plain count, so the model StatsQuery leaves out is
  // present here.
  EXPECT_NE(Entry(stats.entries, "noschema").find(R"("count":1,)"), std::string::npos) << Entry(stats.entries, "noschema");
  EXPECT_NE(Entry(stats.entries, "empty").find(R"("count":0,)"), std::string::npos) << Entry(stats.entries, "empty");
}

// The same calls for users with different grants: models not granted disappear, and counts cover
// the viewable records only.
TEST_P(StatsTest, CountsHonourWhatTheUserSees) {
  LoadModels();
  User("admin", true);
  User("u1", false);
  User("u2", false);
  // u1 is granted "ten" and "third"; of "ten" it views two records, of "third" all.
  logins_->by_user["u1"] = Doc(R"({"id":"u1","roles":[],"tableFilterPermission":["ten","third"],)"
                               R"("nodeInUser":[{"tableId":"ten","data":["t0","t6"],"all":false},)"
                               R"({"tableId":"third","data":null,"all":true}]})");
  logins_->by_user["nobody"] = Doc(R"({"id":"nobody","roles":[]})");
  // u2 is granted "ten" but no record of it.
  logins_->by_user["u2"] = Doc(R"({"id":"u2","roles":[],"tableFilterPermission":["ten"],"nodeInUser":[]})");

  const json::array admin = logic_->devices().StatsQuery(c_, project_, "admin", kAll);
  // The administrator gets the same six entries as root.
  EXPECT_EQ(admin.size(), 6u);
  EXPECT_NE(Entry(admin, "ten").find(R"("count":10,)"), std::string::npos) << Entry(admin, "ten");

  const json::array u1 = logic_->devices().StatsQuery(c_, project_, "u1", kAll);
  std::vector<std::string> ids = IdsOf(u1);
  // Sorted so that the check does not depend on the order in which the models are listed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ten", "third"}));
  // u1 views t0 (online) and t6 (online but off): 2 records, 1 off, 1 online, so the rate is 1 /
  // (2 - 1) = 1.
  EXPECT_EQ(Entry(u1, "ten"), Want(R"({"id":"ten","name":"T-ten","count":2,"online":1,"off":1,"offline":0,"onlineRate":1})"));
  EXPECT_NE(Entry(u1, "third").find(R"("count":3,)"), std::string::npos) << Entry(u1, "third");
  EXPECT_EQ(logic_->devices().StatsNodeUnderModel(c_, project_, "u1").device_models, 2);

  // A granted model without a viewable record stays in the result with zeros; it is not dropped.
  EXPECT_EQ(Text(logic_->devices().StatsQuery(c_, project_, "u2", kAll)),
            Want(R"([{"id":"ten","name":"T-ten","count":0,"online":0,"off":0,"offline":0,"onlineRate":0}])"));
  EXPECT_EQ(logic_->devices().StatsQuery(c_, project_, "nobody", kAll), json::array()) << "no model granted";
}

// Value-parameterised tests run only once their suite is instantiated.
DB_INSTANTIATE_ON_EVERY_ENGINE(StatsTest);

}  // namespace
}  // namespace model
