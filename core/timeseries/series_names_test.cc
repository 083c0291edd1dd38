// The name each history builder gives a model's series, for two (project, model) pairs
// whose joined forms meet: every builder writes its store's one name for the pair, so
// where the forms meet (the shared InfluxDB layout, Cassandra) the registration of such
// a project id is what keeps them apart, and the stores that name project and model apart
// (TDengine, sharded InfluxDB) keep them apart by themselves.
#include <gtest/gtest.h>

#include "core/timeseries/cassandra/builder.h"
#include "core/timeseries/flux/script.h"
#include "core/timeseries/influxql/builder.h"
#include "core/timeseries/tdengine/builder.h"
#include "lib/tsdb/series_name.h"

namespace timeseries {
namespace {

struct Pair {
  std::string project, model;
};

// The statement text each builder writes for a plain item of the model.
std::string Written(const std::string& builder, const Pair& p) {
  std::vector<json::object> items{json::object{{"tableId", p.model}, {"fields", json::array{"v"}}}};
  convert::AliasMap aliases;
  if (builder == "influxql" || builder == "influxql sharded") {
    influxql::Options o;
    o.project = p.project;
    o.sharding = builder == "influxql sharded";
    o.points[p.model] = {"v"};
    return influxql::BuildPlan(items, o).runs.at(0).text;
  }
  if (builder == "flux") {
    items[0]["geo"] = json::object{};
    return flux::BuildScripts(items, "db", p.project, aliases).texts.at(0);
  }
  if (builder == "cassandra") return cassandra::BuildQueries(items, p.project, 10, aliases).at(0).statements.at(0);
  return tdengine::BuildStatements(items, p.project, 10, aliases).at(0).text;
}

TEST(SeriesNames, EveryBuilderWritesItsStoresName) {
  const Pair a{"default", "x_m9"}, b{"default_x", "m9"};
  const struct {
    const char* builder;
    std::string (*name)(const Pair&);
    bool meet;
  } cases[] = {
      {"influxql", [](const Pair& p) { return "from \"" + tsdb::InfluxMeasurement(p.project, p.model) + "\""; }, true},
      {"influxql sharded", [](const Pair& p) { return "from \"" + tsdb::InfluxShardedMeasurement(p.model) + "\""; }, false},
      {"flux", [](const Pair& p) { return "r._measurement == \"" + tsdb::InfluxMeasurement(p.project, p.model) + "\""; }, true},
      {"cassandra", [](const Pair& p) { return "from \"" + tsdb::CassandraTable(p.project, p.model) + "\""; }, true},
      {"tdengine",
       [](const Pair& p) {
         return "from `" + tsdb::TdengineDatabase(p.project) + "`.`" + tsdb::TdengineSuperTable(p.model) + "`";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder);
    for (const Pair& p : {a, b}) EXPECT_NE(Written(c.builder, p).find(c.name(p)), std::string::npos) << Written(c.builder, p);
    EXPECT_EQ(c.name(a) == c.name(b), c.meet);
  }
  EXPECT_EQ(tsdb::InfluxMeasurement("default", "x_m9"), "default_x_m9");
  EXPECT_EQ(tsdb::CassandraTable("default", "x_m9"), "s_default_x_m9");
}

}  // namespace
}  // namespace timeseries
