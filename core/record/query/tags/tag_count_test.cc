/*
 * Checks the totals as whole JSON documents, running one fixed pair of models against a table of
 * asset lists. The cases cover joining with the model, an unknown model, an asset without a model
 * and two assets with the same key.
 */
#include "core/record/query/tags/tag_count.h"

#include <gtest/gtest.h>

namespace record::query::logic {
namespace {

// `text` has to be a JSON array of objects. The objects are copied out, as the parsed value ends
// with this function.
std::vector<json::object> Docs(const char* text) {
  const json::value parsed = json::Parse(text);
  std::vector<json::object> out;
  for (const auto& v : parsed.as_array()) out.push_back(v.as_object());
  return out;
}

TEST(GenerateTagCount, CountsDistinctIdsPerModelAssetAndBoth) {
  // Model m repeats "a", so its device ids are a and b. With x of model n that makes the 3 device
  // points seen in every case.
  const char* models = R"([{"id":"m","device":{"tags":[{"id":"a"},{"id":"b"},{"id":"a"}]},"computed":{"tags":[{"id":"k"}]}},
                           {"id":"n","device":{"tags":[{"id":"x"}]}}])";
  const struct {
    const char* what;
    const char* assets;
    // In the second case b, c joined with a, b gives 3. In the last, the first asset would give c,
    // d, x, but the second replaces it and leaves only x, hence 1.
    const char* want;
  } cases[] = {
      {"no assets", "[]",
       R"({"devPointCounts":0,"comPointCounts":0,"modelDevCounts":3,"modelComCounts":1,"nodeDevCounts":0,"nodeComCounts":0})"},
      {"own tags laid beside the model's",
       R"([{"id":"r1","_table":"m","_settings":{"device":{"tags":[{"id":"b"},{"id":"c"}]}}}])",
       R"({"devPointCounts":3,"comPointCounts":1,"modelDevCounts":3,"modelComCounts":1,"nodeDevCounts":2,"nodeComCounts":0})"},
      {"a model not in the list: own tags only",
       R"([{"id":"r1","_table":"gone","_settings":{"device":{"tags":[{"id":"c"}]},"computed":{"tags":[{"id":"q"}]}}}])",
       R"({"devPointCounts":1,"comPointCounts":1,"modelDevCounts":3,"modelComCounts":1,"nodeDevCounts":1,"nodeComCounts":1})"},
      {"no model id: counted nowhere", R"([{"id":"r1","_settings":{"device":{"tags":[{"id":"c"}]}}}])",
       R"({"devPointCounts":0,"comPointCounts":0,"modelDevCounts":3,"modelComCounts":1,"nodeDevCounts":0,"nodeComCounts":0})"},
      {"one key for 7 and \"7\": the later counts",
       R"([{"id":7,"_table":"n","_settings":{"device":{"tags":[{"id":"c"},{"id":"d"}]}}},{"id":"7","_table":"n"}])",
       R"({"devPointCounts":1,"comPointCounts":0,"modelDevCounts":3,"modelComCounts":1,"nodeDevCounts":0,"nodeComCounts":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::value(GenerateTagCount(Docs(models), Docs(c.assets)).ToJson()), json::Parse(c.want)) << c.what;
  }
  // With no input at all the six keys are still present, each at zero.
  EXPECT_EQ(json::value(GenerateTagCount({}, {}).ToJson()),
            json::Parse(R"({"devPointCounts":0,"comPointCounts":0,"modelDevCounts":0,"modelComCounts":0,
                            "nodeDevCounts":0,"nodeComCounts":0})"));
}

}  // namespace
}  // namespace record::query::logic
