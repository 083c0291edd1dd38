/*
 * Checks the Flux script builder through its public functions, without a database. JSON texts are
 * parsed into items and given to BuildScripts, and the tests compare the complete script, the
 * parallel id lists, the recorded aliases or the code of the refusal. The project is "proj" and
 * the database "core" throughout, which is why the scripts read "proj_m" in "core/autogen".
 */
#include "core/timeseries/flux/script.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/util/scoped_local_zone.h"

namespace timeseries::flux {
namespace {

// The text must be a JSON array of objects; as_array and as_object throw on anything else, so a
// badly written case fails instead of passing with no items.
std::vector<json::object> Items(std::string_view text) {
  std::vector<json::object> out;
  const json::value parsed = json::Parse(text);
  for (const auto& v : parsed.as_array()) out.push_back(v.as_object());
  return out;
}

// Scripts are compared character for character, spaces included, so a change of spacing in the
// builder shows up here even where Flux would read it the same. In the range case 08:00 at +08:00
// becomes 00:00Z and "now() - 1h" becomes -1h; in the polygon case the third point has no lon and
// only two are written.
TEST(FluxScripts, GoldenTable) {
  struct Case {
    const char* name;
    const char* items;
    std::string script;
  } cases[] = {
      {"box with two fields",
       R"~([{"tableId":"m","fields":["p1","mean(\"p2\") AS avg"],"geo":{"type":"box","minLat":1,"maxLat":2.5,"minLon":-3,"maxLon":4}}])~",
       "import \"experimental/geo\"\nfrom(bucket:\"core/autogen\")|>filter(fn: (r) => r._measurement == \"proj_m\" and "
       "(  r._field == \"p1\" or  r._field == \"p2\")  )|> geo.filterRows(region: {minLat: 1.000000, maxLat: 2.500000, "
       "minLon: -3.000000, maxLon: 4.000000}) |>yield()"},
      {"circle without strict",
       R"~([{"tableId":"m","fields":["p1"],"geo":{"type":"circle","lat":30.5,"lon":120,"radius":2}}])~",
       "import \"experimental/geo\"\nfrom(bucket:\"core/autogen\")|>filter(fn: (r) => r._measurement == \"proj_m\" and "
       " r._field == \"p1\"  )|> geo.filterRows(region: {lat: 30.500000, lon: 120.000000, radius: 2.000000}) |>yield()"},
      {"circle strict false",
       R"~([{"tableId":"m","fields":["p1"],"geo":{"type":"circle","lat":1,"lon":2,"radius":3,"strict":false}}])~",
       "import \"experimental/geo\"\nfrom(bucket:\"core/autogen\")|>filter(fn: (r) => r._measurement == \"proj_m\" and "
       " r._field == \"p1\"  )|> geo.filterRows(region: {lat: 1.000000, lon: 2.000000, radius: 3.000000},strict:false) "
       "|>yield()"},
      {"polygon, a point without lon left out, strict, limit",
       R"~([{"tableId":"m","fields":["p1"],"limit":5,"geo":{"type":"polygon","strict":true,"points":[{"lat":1,"lon":2},{"lat":3,"lon":4},{"lat":5}]}}])~",
       "import \"experimental/geo\"\nfrom(bucket:\"core/autogen\")|>filter(fn: (r) => r._measurement == \"proj_m\" and "
       " r._field == \"p1\"  )|> geo.filterRows(region: {points: [{lat:1.000000,lon:2.000000},{lat:3.000000,lon:4.000000}]},"
       "strict:true) |>limit (n:5)|>yield()"},
      {"record by equality, departments and permitted ids escaped, range",
       R"~([{"tableId":"m","id":"r.1","fields":["p1"],"department":["d|1"],"andDeptId":["D1"],"andDataId":["r.1","r$2"],
           "where":["time >= '2023-01-01T08:00:00+08:00'","time < now() - 1h"],"fill":"previous","order":"_time"}])~",
       "from(bucket:\"core/autogen\")|>range(start: 2023-01-01T00:00:00Z, stop: -1h)|>filter(fn: (r) => r._measurement == "
       "\"proj_m\" and  r._field == \"p1\"  and r.id == \"r.1\"  and r.department =~ /d\\|1/  and r.department =~ /D1/  "
       "and r.id =~ /^r\\.1$|^r\\$2$/  )|>fill(usePrevious: true)|>sort(columns:[\"_time\"])|>yield()"},
      {"hostile field and record stay literals",
       R"~([{"tableId":"m","id":"x\") or true or (\"","fields":["p\"1${x}\\"],"where":["time <= now()"]}])~",
       "from(bucket:\"core/autogen\")|>range(start: 1970-01-01T00:00:00Z, stop: now())|>filter(fn: (r) => "
       "r._measurement == \"proj_m\" and  r._field == \"p\\\"1\\${x}\\\\\"  and r.id == \"x\\\") or true or (\\\"\"  )"
       "|>yield()"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    convert::AliasMap aliases;
    auto scripts = BuildScripts(Items(c.items), "core", "proj", aliases);
    // Stops the test when the count is wrong, because the next lines index the first element.
    ASSERT_EQ(scripts.texts.size(), 1u);
    EXPECT_EQ(scripts.texts[0], c.script);
    EXPECT_EQ(scripts.model_ids[0], "m");
  }
}

// One geo item sends the whole list to Flux, so the first item, which has none, must still get a
// script. The two items without a record id keep an empty entry, which holds the lists in step.
TEST(FluxScripts, AListWithAGeoItemGivesOneScriptPerItem) {
  convert::AliasMap aliases;
  auto items = Items(R"~([{"tableId":"m","id":"r1","fields":["p1"]},
                         {"tableId":"m","fields":["mean(p2) AS a"],"geo":{"type":"box"}},
                         {"tableId":"n","fields":["p3"],"geo":{"type":"circle"}}])~");
  ASSERT_TRUE(HasGeoItem(items));
  auto scripts = BuildScripts(items, "core", "proj", aliases);
  EXPECT_EQ(scripts.texts.size(), 3u);
  EXPECT_EQ(scripts.record_ids, (std::vector<std::string>{"r1", "", ""}));
  EXPECT_EQ(scripts.model_ids, (std::vector<std::string>{"m", "m", "n"}));
  // The alias is stored under the model and the alias joined by "|", and leads back to the field
  // inside the aggregate.
  EXPECT_EQ(aliases.at("m|a"), "p2");
  // The import is decided for each script, not for the list: the first item has no region and so
  // must not carry it.
  EXPECT_EQ(scripts.texts[0].find("import"), std::string::npos);
}

// A local time text is read in the service's zone and written as its instant.
TEST(FluxScripts, LocalBoundsAreReadInTheServicesZone) {
  // The same text is read twice: 08:00 in UTC stays 08:00Z, while 08:00 in Shanghai, eight hours
  // ahead, is 00:00Z.
  for (const auto& [zone, start] : {std::pair{"UTC", "2023-01-01T08:00:00Z"}, std::pair{"Asia/Shanghai", "2023-01-01T00:00:00Z"}}) {
    // Declared inside the loop so that each turn builds its script under its own zone.
    util::timex::ScopedLocalZone pin(zone);
    convert::AliasMap aliases;
    const auto scripts =
        BuildScripts(Items(R"~([{"tableId":"m","fields":["p1"],"where":["time >= '2023-01-01 08:00:00'"],"geo":{}}])~"),
                     "core", "proj", aliases);
    // The closing parenthesis is part of the searched text, so it also proves that no stop was
    // written.
    EXPECT_NE(scripts.texts.at(0).find(std::string("range(start: ") + start + ")"), std::string::npos) << scripts.texts[0];
  }
}

// Each item has one thing the builder must refuse. The codes are written as numbers, not taken
// from the constants, so a changed constant fails here; 400 stands for the refusals that have no
// business code and name the key instead. The fill case fails because the text is not a number up
// to its end.
TEST(FluxScripts, Refusals) {
  struct Case {
    const char* name;
    const char* items;
    int64_t code;
  } cases[] = {
      {"no fields", R"~([{"tableId":"m","geo":{"type":"box"}}])~", 120170008},
      {"field not text", R"~([{"tableId":"m","fields":["p1",2],"geo":{}}])~", 120170007},
      {"id without model", R"~([{"id":"r1","fields":["p1"],"geo":{}}])~", 120170009},
      {"empty permitted records", R"~([{"tableId":"m","fields":["p1"],"andDataId":[],"geo":{}}])~", 120170010},
      {"empty permitted departments", R"~([{"tableId":"m","fields":["p1"],"andDeptId":[],"geo":{}}])~", 120170010},
      {"bound that is no time", R"~([{"tableId":"m","fields":["p1"],"where":["time > 0) |> drop("],"geo":{}}])~", 400},
      {"bound with a script", R"~([{"tableId":"m","fields":["p1"],"where":["time < now() - 1h) |> yield("],"geo":{}}])~", 400},
      {"fill of another form", R"~([{"tableId":"m","fields":["p1"],"fill":"x) |> drop(columns:[\"a\"]","geo":{}}])~", 400},
      {"department not text", R"~([{"tableId":"m","fields":["p1"],"department":[1],"geo":{}}])~", 400},
      {"polygon without points", R"~([{"tableId":"m","fields":["p1"],"geo":{"type":"polygon"}}])~", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    convert::AliasMap aliases;
    try {
      BuildScripts(Items(c.items), "core", "proj", aliases);
      // Reached only when nothing was thrown; without it, a case the builder accepts would pass
      // unnoticed.
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      // The status is 400 in every case, and only the code tells the refusals apart.
      EXPECT_EQ(e.status_code(), 400);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

}  // namespace
}  // namespace timeseries::flux
